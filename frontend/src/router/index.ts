import { createRouter, createWebHashHistory, type Router } from 'vue-router';
import { ElMessage } from 'element-plus';
import MainLayout from '../layout/MainLayout.vue';
import { t } from '../locales';
import { useDeviceStore } from '../stores/device';
import { pages } from './routes';

// The device pages open only while a device is selected; the devices page
// (its connection tips) and the content viewer (a backup on this computer)
// open without one. Until the devices have first been listed the answer waits.
export function guardDevicePages(r: Router): void {
  r.beforeEach(async (to) => {
    if (to.matched.some((m) => m.meta.withoutDevice) || !to.path.startsWith('/device/')) return true;
    const devices = useDeviceStore();
    await devices.whenListed();
    if (devices.active) return true;
    ElMessage.warning(t('NO_ACTIVE_DEVICE'));
    return '/device/devices';
  });
}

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
guardDevicePages(router);
