import type { Failure } from '../bridge/failure';

// Every text the windows show or give to a screen reader.
export const lang = 'en';

export const text = {
  appName: 'UVY',
  titles: {
    main: 'UVY',
    tray: 'UVY',
    quick_log: 'UVY quick log',
    meeting: 'UVY meeting capture',
  },
  loading: 'Loading…',
  cannotConnect: 'UVY can’t reach the desktop app. Close this window and open it again.',

  tracking: {
    tracking: 'Tracking',
    trackingApp: (app: string) => `Tracking: ${app}`,
    paused: 'Paused',
    pausedUntil: (when: string) => `Paused until ${when}`,
    disabled: 'Tracking is off',
    locked: 'Tracking: screen locked',
    asleep: 'Tracking: asleep',
  },
  pause: {
    heading: 'Pause tracking',
    choices: {
      '15m': '15 minutes',
      '1h': '1 hour',
      tomorrow: 'Until tomorrow',
    },
    choiceName: {
      '15m': 'Pause tracking for 15 minutes',
      '1h': 'Pause tracking for 1 hour',
      tomorrow: 'Pause tracking until tomorrow',
    },
    resume: 'Resume tracking',
    resumeName: (state: string) => `Resume tracking (${state})`,
  },
  upload: {
    never: 'Nothing uploaded yet',
    last: (when: string) => `Last upload ${when}`,
    pending: (n: number) => (n === 1 ? '1 event waiting' : `${n} events waiting`),
    failed: (error: string) => `Upload failed: ${error}`,
    retry: (when: string) => `Next try ${when}`,
  },
  live: {
    idle: 'Live updates off',
    connecting: 'Connecting…',
    live: 'Live',
    waiting: 'Reconnecting soon',
    offline: 'Offline',
  },
  session: {
    signedOut: 'You’re signed out.',
    signInHint: 'Sign in to UVY in its main window.',
    reasons: {
      signed_out: 'You signed out.',
      refresh_rejected: 'Your session ended. Sign in again.',
      refresh_lost: 'Your session ended. Sign in again.',
      unauthorized: 'Your session ended. Sign in again.',
      no_session: 'Sign in to start tracking.',
      keychain_unavailable: 'The keychain can’t be opened; sign in again.',
    },
  },
  actions: {
    openMain: 'Open UVY',
    quickLog: 'Quick log',
    close: 'Close',
  },

  quickLog: {
    heading: 'Quick log',
    label: 'What are you doing?',
    placeholder: 'A short note',
    submit: 'Log it',
    sending: 'Sending…',
    sent: 'Logged.',
    empty: 'Write a note or record one first.',
    sendFailed: (status: number) => `The note wasn’t saved (the service answered ${status}).`,
    record: 'Record a voice note',
    stop: 'Stop recording',
    cancel: 'Cancel recording',
    discard: 'Remove the voice note',
    recording: 'Recording…',
    level: 'Voice level',
    levelValue: (db: number) => `${Math.round(db)} dB`,
    silent: 'No sound',
    clip: (seconds: string) => `Voice note, ${seconds} s`,
    stopped: {
      user: '',
      cancelled: '',
      silence: 'Recording stopped after a pause.',
      max_duration: 'Recording stopped at one minute.',
      no_speech: 'No speech was heard, so nothing was kept.',
      microphone_failed: 'The microphone stopped working.',
    },
    permission: {
      denied: 'UVY may not use the microphone. Allow it in System Settings.',
      unavailable: 'The microphone can’t be used right now.',
    },
  },

  meeting: {
    region: 'Meeting capture',
    inCall: (app: string) => `In a call on ${app}`,
    inCallUntitled: 'In a call',
    capture: 'Capture this meeting',
    ignore: 'Not this one',
    capturing: (app: string) => `Capturing ${app} captions`,
    captionsGone: { by_you: 'Captions were turned off.', by_app: 'The app stopped its captions.' },
    waiting: (n: number) => (n === 1 ? '1 meeting note waiting to upload' : `${n} meeting notes waiting to upload`),
    offline: (n: number) => `Offline: ${n === 1 ? '1 note waits' : `${n} notes wait`}; UVY will try again.`,
    gone: {
      capture_off: 'A meeting wasn’t saved: capture is switched off for your account.',
      deleted: 'A meeting wasn’t saved: it was deleted on the service.',
    },
    dismiss: 'Dismiss',
    apps: { teams: 'Teams', zoom: 'Zoom', live_captions: 'Live Captions' },
    settings: {
      heading: 'Meeting capture',
      on: 'Capture meetings',
      teams: 'Watch Teams calls',
      zoom: 'Watch Zoom calls',
      live_captions: 'Use Live Captions',
      done: 'Done',
      hint: 'UVY saves the captions of the calls you choose to capture.',
    },
  },

  failures: {
    codes: {
      tracker_unavailable: 'Tracking isn’t answering. Try again in a moment.',
      invalid_argument: 'That pause can’t be set.',
      already_recording: 'A recording is already running.',
      not_recording: 'Nothing is being recorded.',
      microphone_denied: 'UVY may not use the microphone. Allow it in System Settings.',
      no_microphone: 'No microphone was found.',
      microphone_failed: 'The microphone stopped working.',
      no_such_clip: 'The voice note is gone; record it again.',
      recorder_unavailable: 'Recording isn’t available.',
      captions_unavailable: 'Meeting capture isn’t answering. Try again in a moment.',
      window_unavailable: 'The window can’t be shown.',
      outbox_unavailable: 'Recent events can’t be read right now.',
      wifi_unavailable: 'Wi-Fi can’t be read right now.',
      notification_failed: 'Notifications can’t be used right now.',
    } as Record<string, string>,
    generic: 'Something went wrong. Try again.',
    unreachable: 'UVY can’t reach the desktop app.',
  },
} as const;

// The sentence to show for a failed call.
export function failureText(failure: Failure): string {
  switch (failure.type) {
    case 'ipc':
      return failure.message;
    case 'code':
      return text.failures.codes[failure.code] ?? text.failures.generic;
    case 'bridge':
      return failure.status === 0 ? text.failures.unreachable : text.failures.generic;
    default:
      return text.failures.generic;
  }
}
