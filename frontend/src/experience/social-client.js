// The shell's social client: the social commands and events behind one small
// table of functions, handed to every mount of the Players panel.
import { invokeDesktop, subscribeDesktop } from '../bridge.js';

const nullable = (value) => (value === undefined ? null : value);

export const socialClient = Object.freeze({
  snapshot: () => invokeDesktop('roost_social_snapshot'),
  refreshFriends: () => invokeDesktop('roost_social_refresh_friends'),
  // Resolves to the unsubscribe function.
  subscribe: (listener) => subscribeDesktop('roost://social', listener),
  setDiscovery: (visible) => invokeDesktop('roost_social_set_discovery', { visible }),
  setStatus: (status) => invokeDesktop('roost_social_set_status', { status }),
  listRoster: (cursor) => invokeDesktop('roost_social_list_roster', { cursor: nullable(cursor) }),
  listInvites: (boxName, cursor) => invokeDesktop('roost_social_list_invites', { boxName, cursor: nullable(cursor) }),
  invite: (recipientId) => invokeDesktop('roost_social_invite', { recipientId }),
  decideInvite: (id, decision, expectedRevision) =>
    invokeDesktop('roost_social_decide_invite', { id, decision, expectedRevision }),
  revokeInvite: (id, expectedRevision) => invokeDesktop('roost_social_revoke_invite', { id, expectedRevision }),
  joinInvite: (id, expectedRevision) => invokeDesktop('roost_social_join_invite', { id, expectedRevision }),
  openPlayersWindow: () => invokeDesktop('roost_open_players_window'),
});
