import { createApp } from 'vue';
import { createPinia } from 'pinia';
import ElementPlus from 'element-plus';
import 'element-plus/dist/index.css';
import 'element-plus/theme-chalk/dark/css-vars.css';
import './styles.css';
import App from './App.vue';
import { router } from './router';
import { i18n, setLocale, t } from './locales';
import { configureBridge, events } from './bridge';

configureBridge({ failedText: () => t('CALL_FAILED') });
setLocale('en-US'); // until the stored choice is applied
events.start();

createApp(App).use(createPinia()).use(i18n).use(router).use(ElementPlus).mount('#app');
