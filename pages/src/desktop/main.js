import { createApp } from 'vue'
import ElementPlus from 'element-plus'
import zhCn from 'element-plus/es/locale/lang/zh-cn'
import 'element-plus/dist/index.css'
import './style.css'
import App from './App.vue'

// Files dropped on the window are not taken, and must not navigate the window away from the page.
for (const type of ['dragover', 'drop']) window.addEventListener(type, (e) => e.preventDefault())

createApp(App).use(ElementPlus, { locale: zhCn }).mount('#app')
