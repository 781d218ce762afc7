// What the console page is opened with: an app to launch (from the app
// pages' "view-log" and "run-app" actions) and whether the system log is
// shown (true) or the app's own output (false).
import { defineStore } from 'pinia';

export interface ConsoleApp {
  bundleId: string;
  name: string;
}

export const useConsoleStore = defineStore('console', {
  state: () => ({
    app: null as ConsoleApp | null,
    isLog: true,
  }),
  actions: {
    open(app: ConsoleApp, action: 'view-log' | 'run-app'): void {
      this.app = app;
      this.isLog = action === 'view-log';
    },
    // Taken by the page when it starts with it.
    take(): ConsoleApp | null {
      const a = this.app;
      this.app = null;
      return a;
    },
  },
});
