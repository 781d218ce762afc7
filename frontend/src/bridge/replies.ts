// The replies of the back end's methods, as the pages read them. Below the pages
// and stores so that the generated method table can name them.

// Program

export interface VersionInfo {
  currentVersion: number;
  latest: string;
  min: string;
  url: string;
  notes: string;
  notesEn: string;
  pkgUrl: string;
  canSelfUpdate: boolean;
  needUpdate: boolean;
  forceUpdate: boolean;
  stale: boolean;
  loaded: boolean;
  online: boolean;
  // Why the update is not offered in place ("" when it is, or unknown).
  selfUpdateNote?: string;
}

export interface GeocodeKeys {
  geocodePrimaryKey?: unknown;
  geocodeFallbackKey?: unknown;
}

// Devices and their apps

export interface DeviceListEntry {
  DeviceID: number;
  Properties: {
    ConnectionType?: string;
    SerialNumber?: string;
    DeviceName?: string;
    DeviceVersion?: string;
    DeviceModel?: string;
    DeviceState?: string;
    [k: string]: unknown;
  };
  [k: string]: unknown;
}

export interface IconsReply {
  icons?: Record<string, string> | null;
  pending?: string[] | null;
}

export interface AppRow {
  Raw?: Record<string, unknown> | null;
  BundleID: string;
  BundleName: string;
  BundleDisplayName: string;
  BundleShortVersion?: string;
  [key: string]: unknown;
}

// A configuration profile installed on the device, as GetProFileList lists it.
export interface Profile {
  Identifier: string;
  Description: string;
  IsActive: boolean;
  PayloadDescription: string;
  PayloadDisplayName: string;
}

// File browsers

export interface AfcEntry {
  Name: string;
  Type: string;
  Mode: number;
  Size: number;
  Blocks: number;
  Nlink: number;
  MTimeNs: number;
  BTimeNs: number;
  LinkTarget: string;
}

export interface PcEntry {
  Name: string;
  IsDir: boolean;
  Size: number;
  Path: string;
  RPath: string;
}

// Processes and monitor records

export interface ProcessRow {
  Pid: number;
  Name: string;
  RealAppName: string;
  IsApplication: boolean;
  StartDate?: string;
  CFBundleDisplayName?: string;
  CFBundleIdentifier?: string;
  CFBundleShortVersionString?: string;
}

export interface ScanPair {
  pid: string;
  ppid: string;
}

export interface RecordLoadInfo {
  fileSize: number;
  sampled: boolean;
  trimmed: boolean;
  totalPoints: Record<string, number>;
  keptPoints: Record<string, number>;
}

// A recorded monitor file read back (GetDropFile).
export interface DropResult {
  dataPath: string;
  jsonFileDir: string;
  screenData: unknown;
  stats: RecordLoadInfo;
}

export interface ScreenshotEntry {
  ImagePath: string;
  TimeStamp: number;
}

// Analysis

export interface ArchiveTimezone {
  Found?: boolean;
  OffsetSeconds?: number;
  WindowStartSec?: number;
  WindowEndSec?: number;
  DataEndSec?: number;
  SubtractPluggedTime?: boolean;
  SubtractForegroundPluggedTime?: boolean;
  SubtractBackgroundPluggedTime?: boolean;
}

export interface Shutdown {
  shutdownAt?: number;
  bootAt?: number;
}

// Backup records

export interface BackupRecord {
  Name: string;
  Path: string;
  UnbackPath: string;
  Type: string;
  Version: string;
  Encrypted: boolean | null;
  Categories: string[];
  AppCount: number;
}

export interface BackupSelection {
  Type: string;
  KeepIDs: string[];
  Prepared: boolean;
}

export interface SpaceInfo {
  NeedBytes: number;
  FreeBytes: number;
  BackupPath: string;
  Enough: boolean;
}

export interface PartialCategory {
  Key: string;
  BundleID: string;
  LabelKey: string;
  EncOnly: boolean;
}

export interface PartialApp {
  BundleID: string;
  Name: string;
  Container: string;
}

// An app row of the record (ListBackupApps).
export interface BackupApp {
  BundleID: string;
  Name: string;
  HasData?: boolean;
}

// Backup contents

export interface NoteRow {
  ID: number;
  Title: string;
  Snippet: string;
  Modified: number;
  HTML?: string;
}

export interface KeychainItem {
  Class: string;
  Service: string;
  Account: string;
  Label: string;
  AccessGroup: string;
  Protection?: string;
  Created?: string;
  Modified?: string;
  Secret: string;
  IsLogin: boolean;
}

export interface HealthDailyPoint {
  Date: string;
  Count: number;
  Sum: number;
  Avg: number;
  Min: number;
  Max: number;
  DurationSec: number;
  StageSec?: Record<string, number>;
}

export interface HealthDailySeries {
  DataType: number;
  Identifier: string;
  Name: string;
  Mode: string;
  Unit: string;
  Scale: number;
  Points: HealthDailyPoint[];
}

export interface EcgRecord {
  Time: number;
  Classification: string;
  AverageHeartRate: number;
  DurationSec: number;
  SampleCount: number;
  SamplingHz: number;
  Voltages: number[];
}

export interface HealthSample {
  Time: number;
  Value: number;
  DurationSec: number;
  Stage: number;
}

export interface WeChatAccount {
  ID: string;
  Name: string;
  RelativePath: string;
  ContactCount: number;
  ConversationCount: number;
  MessageCount: number;
  AvatarDataURL: string;
}

export interface WeChatContact {
  Username: string;
  DisplayName: string;
  NickName: string;
  Remark: string;
  Alias: string;
  Phone: string;
  AddTime: number;
  Type: number;
  TypeExt: number;
  AvatarDataURL: string;
  HeadImgURL: string;
}

export interface WeChatConversation {
  Username: string;
  DisplayName: string;
  Alias: string;
  LastTime: number;
  UnreadCount: number;
  MessageCount: number;
  AvatarDataURL: string;
  HeadImgURL: string;
}

export interface WeChatMessage {
  ID: number;
  ServerID: number;
  CreateTime: number;
  IsFromMe: boolean;
  Type: number;
  TypeLabel: string;
  SenderUsername: string;
  SenderName: string;
  SenderAvatarDataURL: string;
  Content: string;
  RawContent: string;
  MediaPath: string;
  MediaDataURL: string;
  VoicePath: string;
  VideoPath: string;
  MotionPath: string;
  MotionPlayable: boolean;
  MessageHash: string;
}

export interface WhatsAppChat {
  JID: string;
  Name: string;
  IsGroup: boolean;
  LastTime: number;
  MessageCount: number;
  LastMessage: string;
  LastMessageType: number;
  AvatarDataURL: string;
}

export interface WhatsAppMessage {
  ID: number;
  FromMe: boolean;
  SenderJID: string;
  SenderName: string;
  Text: string;
  Time: number;
  Type: number;
  Kind: string;
  MediaPath: string;
  ThumbPath: string;
  MotionPath: string;
  SystemEvent: string;
  EventSubject: string;
  EventActor: string;
  CallIncoming: boolean;
  CallMissed: boolean;
  CallVideo: boolean;
  CallDuration: number;
}

export interface WhatsAppMessagePage {
  Messages: WhatsAppMessage[] | null;
  NextOffset: number;
  HasMore: boolean;
}

export interface WhatsAppBusinessProfile {
  HasProfile: boolean;
  Name: string;
  Category: string;
  Description: string;
  Address: string;
  Website: string;
  Email: string;
  MemberSince: string;
}

export interface WhatsAppCall {
  AggregateID: number;
  JID: string;
  Name: string;
  IsGroup: boolean;
  Time: number;
  Duration: number;
  Missed: boolean;
  Incoming: boolean;
  Video: boolean;
  Count: number;
  AvatarDataURL: string;
  Details: unknown[];
}
