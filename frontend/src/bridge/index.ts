export { call, callAutomatic, callBare, callId, configureBridge, isApiResult, setShownDevice, type ApiResult } from './call';
export { events, EventStream, SseParser, type EventHandler } from './events';
export { Method, type MethodName } from './methods';
export { windowControl, type WindowAction } from './window';
