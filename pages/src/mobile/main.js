import { createApp } from 'vue'
import './style.css'
import MobileApp from './MobileApp.vue'

// The phone page shows none of the component kit, so it does not load it: a phone's first visit
// fetches Vue and the page's own code only.
createApp(MobileApp).mount('#app')
