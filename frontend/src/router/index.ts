import { createRouter, createWebHashHistory } from 'vue-router';
import MainLayout from '../layout/MainLayout.vue';
import { pages } from './routes';

// Hash history: every route is the one document "/", so no route path can be
// taken for a local file by the bridge.
export const router = createRouter({
  history: createWebHashHistory(),
  routes: [
    {
      path: '/',
      component: MainLayout,
      redirect: '/device/devices',
      children: pages,
    },
    { path: '/:rest(.*)*', redirect: '/device/devices' },
  ],
});
