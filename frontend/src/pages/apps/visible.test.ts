import { describe, expect, it } from 'vitest';
import { isHiddenApp, visibleApps } from './visible';

describe('apps the pages list', () => {
  const apps = [
    { BundleID: 'com.apple.mobilesafari', Raw: { CFBundleIdentifier: 'com.apple.mobilesafari' } },
    { BundleID: 'com.apple.webapp', Raw: { SBAppTags: ['hidden'] } },
    { BundleID: 'com.apple.tagged', Raw: { SBAppTags: ['other'] } },
    { BundleID: 'com.apple.odd', Raw: { SBAppTags: 'hidden' } },
    { BundleID: 'com.apple.bare', Raw: null },
  ];
  it('the system page leaves out apps tagged hidden', () => {
    expect(visibleApps(apps, 'system').map((a) => a.BundleID)).toEqual([
      'com.apple.mobilesafari',
      'com.apple.tagged',
      'com.apple.odd',
      'com.apple.bare',
    ]);
  });
  it('the user page lists every app', () => {
    expect(visibleApps(apps, 'user')).toHaveLength(apps.length);
  });
  it('only a list of tags holding "hidden" hides', () => {
    expect(apps.map(isHiddenApp)).toEqual([false, true, false, false, false]);
  });
});
