// Which apps a page lists: the system page leaves out apps the device tags
// "hidden" (the "SBAppTags" list in the record's Raw attributes).
export interface TaggedApp {
  Raw?: Record<string, unknown> | null;
}

export function isHiddenApp(app: TaggedApp): boolean {
  const tags = app.Raw?.SBAppTags;
  return Array.isArray(tags) && tags.includes('hidden');
}

export function visibleApps<T extends TaggedApp>(apps: T[], kind: 'user' | 'system'): T[] {
  return kind === 'system' ? apps.filter((a) => !isHiddenApp(a)) : apps;
}
