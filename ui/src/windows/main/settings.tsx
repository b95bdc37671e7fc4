import { useState } from 'preact/hooks';
import type { Client } from '../../bridge/client';
import { readStoredKeywords, readStoredPlaces, type MainCommands } from '../../bridge/main-commands';
import type { NotificationPermission, WifiStatus } from '../../bridge/main-types';
import type { MeetingWatch, VoicePermission } from '../../bridge/types';
import { failureText, text } from '../../i18n/catalogue';
import { checkKeywords, checkPlaces, checkPrivacyList, entriesValid, newPlaceId, placesValid, type PlaceDraft } from '../../logic/editors';
import { keywordsToSave, placesToSave, privacyToSave, sameList, samePlaces, shortcutToSave } from '../../logic/settings';
import { useEvent, useOnOpen } from '../../ui/hooks';
import { Switch } from '../../ui/Switch';
import { ListField, SaveBar } from './list-field';
import { mainText } from '../../i18n/main';

export function SettingsSection({ client, commands }: { client: Client; commands: MainCommands }) {
  return (
    <div class="stack">
      <Permissions client={client} commands={commands} />
      <PrivacyEditor client={client} commands={commands} />
      <KeywordEditor client={client} commands={commands} />
      <PlacesEditor client={client} commands={commands} />
      <ShortcutEditor client={client} commands={commands} />
      <MeetingCapture client={client} />
      <LaunchAtLogin client={client} commands={commands} />
    </div>
  );
}

interface SaveState {
  saving: boolean;
  saved: boolean;
  error: string | null;
}
const IDLE: SaveState = { saving: false, saved: false, error: null };

function useSaver(): [SaveState, (run: () => Promise<string | null>) => Promise<void>] {
  const [state, setState] = useState<SaveState>(IDLE);
  const save = async (run: () => Promise<string | null>) => {
    setState({ saving: true, saved: false, error: null });
    const error = await run();
    setState({ saving: false, saved: error === null, error });
  };
  return [state, save];
}

function PrivacyEditor({ client, commands }: { client: Client; commands: MainCommands }) {
  const [stored, setStored] = useState<{ excluded: string[]; private: string[] } | null>(null);
  const [excluded, setExcluded] = useState<string[]>([]);
  const [hidden, setHidden] = useState<string[]>([]);
  const [state, save] = useSaver();
  useOnOpen(client, () => {
    void commands.privacyGet().then((answer) => {
      if (!answer.ok) return;
      setStored(answer.value);
      setExcluded(answer.value.excluded);
      setHidden(answer.value.private);
    });
  });
  const checkedExcluded = checkPrivacyList(excluded);
  const checkedPrivate = checkPrivacyList(
    hidden,
    checkedExcluded.filter((e) => e.problem === null).map((e) => e.cleaned),
  );
  const valid = entriesValid(checkedExcluded) && entriesValid(checkedPrivate);
  const dirty = stored !== null && (!sameList(excluded, stored.excluded) || !sameList(hidden, stored.private));
  return (
    <section class="card stack" aria-labelledby="privacy-heading">
      <h2 id="privacy-heading">{mainText.settings.privacy}</h2>
      <ListField legend={mainText.settings.excluded} entries={excluded} checked={checkedExcluded} onChange={setExcluded} />
      <ListField legend={mainText.settings.private} entries={hidden} checked={checkedPrivate} onChange={setHidden} />
      <SaveBar
        dirty={dirty}
        valid={valid}
        {...state}
        onRevert={() => {
          if (!stored) return;
          setExcluded(stored.excluded);
          setHidden(stored.private);
        }}
        onSave={() =>
          save(async () => {
            const answer = await commands.privacySet(privacyToSave(checkedExcluded, checkedPrivate));
            if (!answer.ok) return failureText(answer.error);
            setStored(answer.value);
            setExcluded(answer.value.excluded);
            setHidden(answer.value.private);
            return null;
          })
        }
      />
    </section>
  );
}

function KeywordEditor({ client, commands }: { client: Client; commands: MainCommands }) {
  const [stored, setStored] = useState<string[] | null>(null);
  const [keywords, setKeywords] = useState<string[]>([]);
  const [state, save] = useSaver();
  useOnOpen(client, () => {
    void commands.storedSetting('keywords').then((answer) => {
      if (!answer.ok) return;
      const list = readStoredKeywords(answer.value);
      setStored(list);
      setKeywords(list);
    });
  });
  const checked = checkKeywords(keywords);
  const dirty = stored !== null && !sameList(keywords, stored);
  return (
    <section class="card stack" aria-labelledby="keywords-heading">
      <h2 id="keywords-heading">{mainText.settings.keywords}</h2>
      <ListField legend={mainText.settings.keywords} hint={mainText.settings.keywordsHint} entries={keywords} checked={checked} onChange={setKeywords} />
      <SaveBar
        dirty={dirty}
        valid={entriesValid(checked)}
        {...state}
        onRevert={() => stored && setKeywords(stored)}
        onSave={() =>
          save(async () => {
            const list = keywordsToSave(checked);
            const answer = await commands.keywordsSet(list);
            if (!answer.ok) return failureText(answer.error);
            setStored(list);
            setKeywords(list);
            return null;
          })
        }
      />
    </section>
  );
}

function PlacesEditor({ client, commands }: { client: Client; commands: MainCommands }) {
  const [stored, setStored] = useState<{ places: PlaceDraft[]; on: boolean } | null>(null);
  const [places, setPlaces] = useState<PlaceDraft[]>([]);
  const [on, setOn] = useState(false);
  const [state, save] = useSaver();
  useOnOpen(client, () => {
    void commands.storedSetting('places').then((answer) => {
      if (!answer.ok) return;
      const list = readStoredPlaces(answer.value);
      const drafts = list.places.map((p) => ({ id: p.id, names: p.wifi_names }));
      setStored({ places: drafts, on: list.on });
      setPlaces(drafts);
      setOn(list.on);
    });
  });
  const checked = checkPlaces(places);
  const dirty = stored !== null && (on !== stored.on || !samePlaces(places, stored.places));
  const setNames = (i: number, names: string[]) => setPlaces(places.map((p, j) => (j === i ? { ...p, names } : p)));
  return (
    <section class="card stack" aria-labelledby="places-heading">
      <h2 id="places-heading">{mainText.settings.places}</h2>
      <Switch label={mainText.settings.placesOn} checked={on} onChange={setOn} />
      {places.map((place, i) => {
        const c = checked[i]!;
        const problem = c.idProblem ? mainText.settings.problems.invalid : c.noNames ? mainText.settings.problems.noNames : null;
        return (
          <div key={place.id} class="stack place">
            <ListField legend={mainText.settings.place(i + 1)} hint={mainText.settings.wifiNames} entries={place.names} checked={c.names} onChange={(names) => setNames(i, names)} />
            {problem && <p class="error">{problem}</p>}
            <button type="button" onClick={() => setPlaces(places.filter((_, j) => j !== i))}>
              {mainText.main.remove(mainText.settings.place(i + 1))}
            </button>
          </div>
        );
      })}
      <button type="button" onClick={() => setPlaces([...places, { id: newPlaceId(), names: [''] }])}>
        {mainText.settings.addPlace}
      </button>
      <SaveBar
        dirty={dirty}
        valid={placesValid(checked)}
        {...state}
        onRevert={() => {
          if (!stored) return;
          setPlaces(stored.places);
          setOn(stored.on);
        }}
        onSave={() =>
          save(async () => {
            const list = placesToSave(checked);
            const answer = await commands.placesSet(list, on);
            if (!answer.ok) return failureText(answer.error);
            const drafts = list.map((p) => ({ id: p.id, names: p.wifi_names }));
            setStored({ places: drafts, on });
            setPlaces(drafts);
            return null;
          })
        }
      />
    </section>
  );
}

function ShortcutEditor({ client, commands }: { client: Client; commands: MainCommands }) {
  const [current, setCurrent] = useState<string | null>(null);
  const [value, setValue] = useState('');
  const [message, setMessage] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  useOnOpen(client, () => {
    void commands.quickLogShortcutGet().then((answer) => {
      if (!answer.ok) return;
      setCurrent(answer.value.accelerator);
      setValue(answer.value.accelerator);
    });
  });
  const submit = async (event: Event) => {
    event.preventDefault();
    setError(null);
    setMessage(null);
    const answer = await commands.quickLogShortcutSet(shortcutToSave(value));
    if (!answer.ok) return setError(failureText(answer.error));
    if (!answer.value.registered) return setError(mainText.settings.shortcutRefused(answer.value.accelerator));
    setCurrent(answer.value.accelerator);
    setValue(answer.value.accelerator);
    setMessage(mainText.settings.shortcutRegistered(answer.value.accelerator));
  };
  return (
    <section class="card stack" aria-labelledby="shortcut-heading">
      <h2 id="shortcut-heading">{mainText.settings.shortcut}</h2>
      <form class="row" onSubmit={submit}>
        <label class="field">
          <span>{mainText.settings.shortcutLabel}</span>
          <input type="text" value={value} aria-describedby="shortcut-hint" onInput={(e) => setValue(e.currentTarget.value)} />
        </label>
        <button type="submit" class="primary" disabled={current !== null && value === current}>
          {mainText.main.save}
        </button>
      </form>
      <p id="shortcut-hint" class="muted">
        {mainText.settings.shortcutDefault}
      </p>
      <p role="status" class="muted">
        {message ?? ''}
      </p>
      {error && (
        <p role="alert" class="error">
          {error}
        </p>
      )}
    </section>
  );
}

const WATCH_SWITCHES = ['on', 'teams', 'zoom', 'live_captions'] as const;

function MeetingCapture({ client }: { client: Client }) {
  const [watch, setWatch] = useState<MeetingWatch | null>(null);
  const [error, setError] = useState<string | null>(null);
  useOnOpen(client, () => {
    void client.meetingState().then((answer) => answer.ok && setWatch(answer.value.watch));
  });
  const change = async (key: (typeof WATCH_SWITCHES)[number], next: boolean) => {
    if (!watch) return;
    setError(null);
    const answer = await client.meetingWatchSet({ ...watch, [key]: next });
    if (!answer.ok) return setError(failureText(answer.error));
    setWatch(answer.value);
  };
  return (
    <section class="card stack" aria-labelledby="meeting-heading">
      <h2 id="meeting-heading">{mainText.settings.meeting}</h2>
      {watch &&
        WATCH_SWITCHES.map((key) => (
          <Switch key={key} label={text.meeting.settings[key]} checked={watch[key]} disabled={key !== 'on' && !watch.on} onChange={(next) => void change(key, next)} />
        ))}
      {error && (
        <p role="alert" class="error">
          {error}
        </p>
      )}
    </section>
  );
}

function LaunchAtLogin({ client, commands }: { client: Client; commands: MainCommands }) {
  const [on, setOn] = useState<boolean | null>(null);
  const [error, setError] = useState<string | null>(null);
  useOnOpen(client, () => {
    void commands.autostartEnabled().then((answer) => answer.ok && setOn(answer.value));
  });
  const change = async (next: boolean) => {
    setError(null);
    const answer = await commands.autostartSet(next);
    if (!answer.ok) return setError(failureText(answer.error));
    setOn(next);
  };
  return (
    <section class="card stack" aria-labelledby="launch-heading">
      <h2 id="launch-heading">{mainText.settings.launch}</h2>
      {on !== null && <Switch label={mainText.settings.launchLabel} checked={on} onChange={(next) => void change(next)} />}
      {error && (
        <p role="alert" class="error">
          {error}
        </p>
      )}
    </section>
  );
}

interface PermissionStates {
  accessibility: boolean | null;
  notifications: NotificationPermission | null;
  microphone: VoicePermission | null;
  wifi: WifiStatus | null;
}

function Permissions({ client, commands }: { client: Client; commands: MainCommands }) {
  const [states, setStates] = useState<PermissionStates>({ accessibility: null, notifications: null, microphone: null, wifi: null });
  const [error, setError] = useState<string | null>(null);
  const put = (patch: Partial<PermissionStates>) => setStates((s) => ({ ...s, ...patch }));
  useOnOpen(client, () => {
    void commands.accessibilityStatus().then((a) => a.ok && put({ accessibility: a.value }));
    void commands.notificationsPermission().then((a) => a.ok && put({ notifications: a.value }));
    void client.voicePermission().then((a) => a.ok && put({ microphone: a.value }));
    void commands.wifiStatus().then((a) => a.ok && put({ wifi: a.value }));
  });
  useEvent(client, 'wifi://changed', (wifi) => put({ wifi }));
  const run = async <T,>(call: () => Promise<{ ok: true; value: T } | { ok: false; error: Parameters<typeof failureText>[0] }>, then: (value: T) => void) => {
    setError(null);
    const answer = await call();
    if (!answer.ok) return setError(failureText(answer.error));
    then(answer.value);
  };
  const p = mainText.permissions;
  const { accessibility, notifications, microphone, wifi } = states;
  return (
    <section class="card stack" aria-labelledby="permissions-heading">
      <h2 id="permissions-heading">{p.heading}</h2>
      <dl class="permissions">
        <dt>{p.accessibility}</dt>
        <dd class="row">
          <span>{accessibility === null ? text.loading : accessibility ? p.granted : p.notGranted}</span>
          {accessibility === false && (
            <button type="button" aria-label={`${p.ask}: ${p.accessibility}`} onClick={() => run(() => commands.accessibilityRequest(), (v) => put({ accessibility: v }))}>
              {p.ask}
            </button>
          )}
        </dd>
        <dt>{p.notifications}</dt>
        <dd class="row">
          <span>{notifications === null ? text.loading : p.states[notifications]}</span>
          {notifications === 'not_determined' && (
            <button
              type="button"
              aria-label={`${p.ask}: ${p.notifications}`}
              onClick={() =>
                run(
                  () => commands.notificationsRequestPermission(),
                  () => void commands.notificationsPermission().then((a) => a.ok && put({ notifications: a.value })),
                )
              }
            >
              {p.ask}
            </button>
          )}
        </dd>
        <dt>{p.microphone}</dt>
        <dd>
          <span>{microphone === null ? text.loading : p.states[microphone]}</span>
          {microphone === 'prompt' && <span class="muted"> {p.micHint}</span>}
        </dd>
        <dt>{p.location}</dt>
        <dd class="row">
          <span>{wifi === null ? text.loading : wifi.name ? p.wifiName(wifi.name) : p.states[wifi.access]}</span>
          {wifi?.access === 'prompt' && (
            <button type="button" aria-label={`${p.ask}: ${p.location}`} onClick={() => run(() => commands.wifiAllow(), (v) => put({ wifi: v }))}>
              {p.ask}
            </button>
          )}
          {wifi?.access === 'denied' && (
            <button type="button" onClick={() => run(() => commands.wifiOpenSettings(), () => undefined)}>
              {p.openSettings}
            </button>
          )}
        </dd>
      </dl>
      {error && (
        <p role="alert" class="error">
          {error}
        </p>
      )}
    </section>
  );
}
