import type { ProxyRequest, ProxyResponse } from '../bridge/types';
import { mainText } from '../i18n/main';

export const MAGIC_LINK_PATH = '/v1/auth/magic-link';

// The code request goes through the API proxy, which sends it without a session.
export function codeRequest(baseUrl: string, email: string): ProxyRequest {
  return {
    method: 'POST',
    url: baseUrl.replace(/\/+$/, '') + MAGIC_LINK_PATH,
    headers: [['accept', 'application/json']],
    body: { kind: 'json', text: JSON.stringify({ email: email.trim() }) },
  };
}

// What to tell the user about the service's answer to a code request; null when the code is on
// its way. The service's own message is used when its error body has one.
export function codeRequestProblem(response: ProxyResponse): string | null {
  if (response.status >= 200 && response.status <= 299) return null;
  try {
    const body = JSON.parse(response.body) as unknown;
    if (typeof body === 'object' && body !== null && typeof (body as { message?: unknown }).message === 'string') {
      return (body as { message: string }).message;
    }
  } catch {
    // not JSON: the status says enough
  }
  return mainText.signIn.codeRequestFailed(response.status);
}
