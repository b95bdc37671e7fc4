// A small client of the bridge's wire contract, enough for the tests to drive a page.
const TICKET_KEY = 'uvy.ticket';
const WINDOW_KEY = 'uvy.window';

export async function connect() {
  const launch = /(?:^#|&)launch=([^&]+)/.exec(location.hash);
  if (launch) {
    history.replaceState(null, '', location.pathname + location.search);
    const answer = await fetch('/__uvy/ticket', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ launch: launch[1] }),
    });
    if (answer.ok) {
      const { ticket, window: label } = await answer.json();
      sessionStorage.setItem(TICKET_KEY, ticket);
      sessionStorage.setItem(WINDOW_KEY, label);
    }
  }
  return { ticket: sessionStorage.getItem(TICKET_KEY), window: sessionStorage.getItem(WINDOW_KEY) };
}

export async function post(path, ticket, body, extra = {}) {
  const headers = { 'Content-Type': 'application/json' };
  if (ticket) headers['X-Uvy-Ticket'] = ticket;
  return fetch(path, { method: 'POST', headers, body, ...extra });
}

// The answer as {status, type, value} (JSON) or {status, type, bytes} (raw bytes as numbers).
export async function invoke(ticket, name, args = {}, base = '') {
  const answer = await post(`${base}/__uvy/invoke/${encodeURIComponent(name)}`, ticket,
    JSON.stringify(args));
  const type = answer.headers.get('content-type') || '';
  const out = { status: answer.status, type };
  if (type === 'application/octet-stream') {
    out.bytes = Array.from(new Uint8Array(await answer.arrayBuffer()));
  } else {
    const text = await answer.text();
    out.value = text ? JSON.parse(text) : null;
  }
  return out;
}

// Reads the event stream; each record goes to onRecord({event, data}).
export async function listen(ticket, onRecord) {
  const answer = await post('/__uvy/events', ticket, '');
  if (!answer.ok) throw new Error(`event stream refused: ${answer.status}`);
  const reader = answer.body.pipeThrough(new TextDecoderStream()).getReader();
  let pending = '';
  for (;;) {
    const { value, done } = await reader.read();
    if (done) return;
    pending += value;
    let end;
    while ((end = pending.indexOf('\n\n')) >= 0) {
      const record = pending.slice(0, end);
      pending = pending.slice(end + 2);
      if (record.startsWith(':')) continue;
      let event = 'message';
      let data = '';
      for (const line of record.split('\n')) {
        if (line.startsWith('event: ')) event = line.slice(7);
        if (line.startsWith('data: ')) data += line.slice(6);
      }
      onRecord({ event, data: JSON.parse(data) });
    }
  }
}

export function reportWindowEvents(ticket) {
  const send = (event, keepalive = false) =>
    post('/__uvy/window', ticket, JSON.stringify({ event }), { keepalive }).catch(() => {});
  window.addEventListener('focus', () => send('focus'));
  window.addEventListener('blur', () => send('blur'));
  window.addEventListener('pagehide', () => send('close', true));
}
