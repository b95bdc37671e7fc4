import { useEffect, useRef, useState } from 'preact/hooks';
import type { Client } from '../../bridge/client';
import type { MainCommands } from '../../bridge/main-commands';
import type { AppInfo, SignedOutReason } from '../../bridge/types';
import { failureText, text } from '../../i18n/catalogue';
import { codeRequest, codeRequestProblem } from '../../logic/sign-in';
import { useEvent } from '../../ui/hooks';
import { mainText } from '../../i18n/main';

type Step = 'email' | 'code';

export function SignIn({ client, commands, info, reason }: { client: Client; commands: MainCommands; info: AppInfo; reason: SignedOutReason }) {
  const [step, setStep] = useState<Step>('email');
  const [email, setEmail] = useState('');
  const [code, setCode] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const emailInput = useRef<HTMLInputElement>(null);
  const codeInput = useRef<HTMLInputElement>(null);

  useEffect(() => (step === 'email' ? emailInput : codeInput).current?.focus(), [step]);
  useEvent(client, 'sign-in://refused', (refused) => {
    setNotice(null);
    setError(refused.message);
  });

  const requestCode = async (event: Event) => {
    event.preventDefault();
    if (busy) return;
    setBusy(true);
    setError(null);
    const answer = await client.apiFetch(codeRequest(info.base_url, email));
    setBusy(false);
    if (!answer.ok) return setError(failureText(answer.error));
    const problem = codeRequestProblem(answer.value);
    if (problem) return setError(problem);
    setNotice(mainText.signIn.codeSent(email.trim()));
    setStep('code');
  };

  const verify = async (event: Event) => {
    event.preventDefault();
    if (busy) return;
    setBusy(true);
    setError(null);
    const answer = await commands.signInCode(email, code);
    setBusy(false);
    // Signed in: the window follows "session://changed" and leaves this page.
    if (!answer.ok) {
      setError(failureText(answer.error));
      codeInput.current?.select();
    }
  };

  const google = async () => {
    setError(null);
    const answer = await commands.signInGoogle();
    if (!answer.ok) return setError(failureText(answer.error));
    setNotice(mainText.signIn.googleWaiting);
  };

  return (
    <main class="page narrow stack" aria-labelledby="sign-in-heading">
      <h1 id="sign-in-heading">{mainText.signIn.heading}</h1>
      <p class="muted">{text.session.reasons[reason]}</p>
      {step === 'email' ? (
        <form class="stack" onSubmit={requestCode}>
          <label class="field">
            <span>{mainText.signIn.email}</span>
            <input ref={emailInput} type="email" autocomplete="email" required value={email} onInput={(e) => setEmail(e.currentTarget.value)} />
          </label>
          <button type="submit" class="primary" aria-disabled={busy}>
            {busy ? mainText.signIn.sending : mainText.signIn.sendCode}
          </button>
        </form>
      ) : (
        <form class="stack" onSubmit={verify}>
          <label class="field">
            <span>{mainText.signIn.code}</span>
            <input
              ref={codeInput}
              type="text"
              inputMode="numeric"
              autocomplete="one-time-code"
              maxLength={6}
              value={code}
              onInput={(e) => setCode(e.currentTarget.value)}
            />
          </label>
          <div class="row">
            <button type="submit" class="primary" aria-disabled={busy}>
              {busy ? mainText.signIn.verifying : mainText.signIn.verify}
            </button>
            <button
              type="button"
              onClick={() => {
                setCode('');
                setNotice(null);
                setStep('email');
              }}
            >
              {mainText.signIn.otherEmail}
            </button>
          </div>
        </form>
      )}
      {info.google_sign_in && (
        <div class="stack">
          <p class="muted">{mainText.signIn.or}</p>
          <button type="button" onClick={google}>
            {mainText.signIn.google}
          </button>
        </div>
      )}
      <p role="status" class="muted">
        {notice ?? ''}
      </p>
      {error && (
        <p role="alert" class="error">
          {error}
        </p>
      )}
    </main>
  );
}
