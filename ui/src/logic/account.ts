import type { ProxyRequest, ProxyResponse } from '../bridge/types';

export function meRequest(baseUrl: string): ProxyRequest {
  return { method: 'GET', url: baseUrl.replace(/\/+$/, '') + '/v1/me', headers: [['accept', 'application/json']] };
}

// The signed-in account's address from GET /v1/me ({"email"} or {"user": {"email"}}).
export function readMeEmail(response: ProxyResponse): string | null {
  if (response.status !== 200) return null;
  try {
    const body = JSON.parse(response.body) as Record<string, unknown>;
    const user = (typeof body.user === 'object' && body.user !== null ? body.user : body) as Record<string, unknown>;
    return typeof user.email === 'string' ? user.email : null;
  } catch {
    return null;
  }
}

// The service's own site: its host over https (the only pages open_external opens for it).
export function serviceWebUrl(baseUrl: string): string {
  try {
    const url = new URL(baseUrl);
    return `https://${url.hostname}/`;
  } catch {
    return baseUrl;
  }
}
