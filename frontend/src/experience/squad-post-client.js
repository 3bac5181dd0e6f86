// The shell's squad-post client: the squad-post commands and their event
// behind one small table of functions, handed to the Find Squad page and used
// by the squad hand-off dialog. Every command answers the squad-post view.
import { invokeDesktop, subscribeDesktop } from '../bridge.js';

const nullable = (value) => (value === undefined ? null : value);

export const squadPostClient = Object.freeze({
  snapshot: (view) => invokeDesktop('roost_lfg_snapshot', { view }),
  // Resolves to the unsubscribe function.
  subscribe: (listener) => subscribeDesktop('roost://lfg', listener),
  list: (view, filters, cursor) =>
    invokeDesktop('roost_lfg_list', {
      view,
      filters: { region: filters.region, activity: filters.activity, micRequired: Boolean(filters.micRequired) },
      cursor: nullable(cursor),
    }),
  create: (input) => invokeDesktop('roost_lfg_create', { input }),
  update: (id, input) => invokeDesktop('roost_lfg_update', { id, input }),
  close: (id, expectedRevision) => invokeDesktop('roost_lfg_close', { id, expectedRevision }),
  delete: (id, expectedRevision) => invokeDesktop('roost_lfg_delete', { id, expectedRevision }),
  request: (id) => invokeDesktop('roost_lfg_request', { id }),
  withdraw: (id) => invokeDesktop('roost_lfg_withdraw', { id }),
  listRequests: (id, cursor) => invokeDesktop('roost_lfg_list_requests', { id, cursor: nullable(cursor) }),
  decideRequest: (id, requesterSid, decision) =>
    invokeDesktop('roost_lfg_decide_request', { id, requesterSid, decision }),
  block: (ownerSid) => invokeDesktop('roost_lfg_block', { ownerSid }),
  unblock: (ownerSid) => invokeDesktop('roost_lfg_unblock', { ownerSid }),
  report: (id, reason) => invokeDesktop('roost_lfg_report', { id, reason }),
  join: (id, expectedRevision) => invokeDesktop('roost_lfg_join', { id, expectedRevision }),
});
