import { createApp } from 'vue'
import ElementPlus from 'element-plus'
import 'element-plus/dist/index.css'
import MobileApp from './MobileApp.vue'

createApp(MobileApp).use(ElementPlus).mount('#app')
