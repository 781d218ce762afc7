import { createI18n } from 'vue-i18n';
import enUS from './en-US';
import zhCN from './zh-CN';

export type Language = 'en-US' | 'zh-CN';
export const LANGUAGES: readonly Language[] = ['en-US', 'zh-CN'];
export const isLanguage = (v: unknown): v is Language =>
  typeof v === 'string' && (LANGUAGES as readonly string[]).includes(v);

export const messages = { 'en-US': enUS, 'zh-CN': zhCN };

export const i18n = createI18n({
  legacy: false,
  locale: 'en-US',
  fallbackLocale: 'en-US',
  messages,
});

export const t = (key: string, named?: Record<string, unknown>): string =>
  named ? i18n.global.t(key, named) : i18n.global.t(key);

export function setLocale(lang: Language): void {
  i18n.global.locale.value = lang;
  if (typeof document === 'undefined') return;
  document.documentElement.setAttribute('lang', lang);
  document.title = i18n.global.t('APP_TITLE');
}
