export { Bridge, attachWindowEvents, browserBridge, type BridgeEnv, type LevelChannel } from './bridge';
export { Client } from './client';
export { readAnswer, readFailureValue, type Failure, type IpcErrorKind } from './failure';
export { ok, fail, type Result } from './result';
export type * from './types';
