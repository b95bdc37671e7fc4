// Connects the page and hands the tests what it receives.
import { connect, invoke, listen, post, reportWindowEvents } from './bridge.js';

const state = { records: [], opened: false, window: null, ticket: null, error: null };

async function start() {
  const { ticket, window: label } = await connect();
  state.ticket = ticket;
  state.window = label;
  document.getElementById('window').textContent = label || 'no ticket';
  if (!ticket) return;
  reportWindowEvents(ticket);
  listen(ticket, (record) => {
    if (record.event === '__open__') state.opened = true;
    state.records.push(record);
  }).catch((error) => {
    state.error = String(error);
  });
}

window.uvyTest = {
  state,
  invoke: (name, args, base) => invoke(state.ticket, name, args, base),
  channel: async () => (await (await post('/__uvy/channel', state.ticket, '')).json()).channel,
  // A request of the test's own making: its status, or the error a refused fetch throws.
  fetch: async (url, init) => {
    try {
      const answer = await fetch(url, init);
      return { status: answer.status, body: await answer.text() };
    } catch (error) {
      return { error: String(error) };
    }
  },
};
start().catch((error) => {
  state.error = String(error);
});
