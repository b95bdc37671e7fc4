import type { Bridge, LevelChannel, Unsubscribe } from './bridge';
import type { Failure } from './failure';
import type { Result } from './result';
import type {
  AppInfo,
  EventPayloads,
  Fit,
  MeetingStateAnswer,
  MeetingWatch,
  PauseArgs,
  ProxyRequest,
  ProxyResponse,
  SessionStatus,
  SwitchOnResult,
  TrackerStatus,
  TrackerStatusAnswer,
  VoicePermission,
  VoiceStarted,
  VoiceStopResult,
  WindowName,
} from './types';

type Call<T> = Promise<Result<T, Failure>>;

// The typed commands and events of the windows, over one bridge.
export class Client {
  constructor(readonly bridge: Bridge) {}

  on<E extends keyof EventPayloads>(event: E, handler: (payload: EventPayloads[E]) => void): Unsubscribe {
    return this.bridge.on(event, handler as (payload: unknown) => void);
  }

  onOpen(handler: () => void): Unsubscribe {
    return this.bridge.onOpen(handler);
  }

  appInfo(): Call<AppInfo> {
    return this.bridge.invoke('app_info');
  }
  sessionStatus(): Call<SessionStatus> {
    return this.bridge.invoke('session_status');
  }
  windowShow(window: WindowName, path?: string): Call<null> {
    return this.bridge.invoke('window_show', path === undefined ? { window } : { window, path });
  }
  // Hides the calling window (tray and quick-log hold the grant).
  hideWindow(): Call<null> {
    return this.bridge.invoke('plugin:window|hide');
  }
  apiFetch(request: ProxyRequest): Call<ProxyResponse> {
    return this.bridge.invoke('api_fetch', { request });
  }

  trackerStatus(): Call<TrackerStatusAnswer> {
    return this.bridge.invoke('tracker_status');
  }
  trackingPause(args: PauseArgs): Call<TrackerStatus> {
    return this.bridge.invoke('tracking_pause', args);
  }
  trackingResume(): Call<TrackerStatus> {
    return this.bridge.invoke('tracking_resume');
  }

  voicePermission(): Call<VoicePermission> {
    return this.bridge.invoke('voice_permission');
  }
  levelChannel(onLevel: (db: number | null) => void): Call<LevelChannel> {
    return this.bridge.openChannel((message) => onLevel(typeof message === 'number' ? message : null));
  }
  voiceStart(channel: LevelChannel): Call<VoiceStarted> {
    return this.bridge.invoke('voice_start', { onLevel: channel.arg });
  }
  voiceStop(): Call<VoiceStopResult> {
    return this.bridge.invoke('voice_stop');
  }
  voiceCancel(): Call<VoiceStopResult> {
    return this.bridge.invoke('voice_cancel');
  }
  voiceTake(id: string): Call<Uint8Array> {
    return this.bridge.invokeBytes('voice_take', { id });
  }

  meetingState(): Call<MeetingStateAnswer> {
    return this.bridge.invoke('meeting_state');
  }
  meetingSwitchOn(liveCaptions: boolean): Call<SwitchOnResult> {
    return this.bridge.invoke('meeting_switch_on', { live_captions: liveCaptions });
  }
  meetingIgnore(): Call<null> {
    return this.bridge.invoke('meeting_ignore');
  }
  meetingWatchSet(watch: MeetingWatch): Call<MeetingWatch> {
    return this.bridge.invoke('meeting_watch_set', { watch });
  }
  meetingWindowFit(fit: Fit): Call<null> {
    return this.bridge.invoke('meeting_window_fit', { fit });
  }
}
