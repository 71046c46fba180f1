import { LogIn, Plus, RefreshCw, Server, Signal, Trash2 } from "lucide-react";
import { useEffect, useState } from "react";

import { motdLine, serverIconUrl } from "../../lib/instanceContent";
import { invoke } from "../../native";
import type { ServerEntry, ServerStatus } from "../../native/types";
import type { Instance } from "../../stores/instances";
import { TabStates } from "./TabStates";
import type { TabNotify } from "./WorldsTab";
import { messageOf, useLoaded } from "./useLoaded";

type Ping = { state: "pinging" } | { state: "up"; status: ServerStatus } | { state: "down"; error: string };

// Each server's status, asked for when the list is shown (and again on
// Refresh), all at once.
function usePings(servers: ServerEntry[] | undefined, round: number): Record<string, Ping> {
  const [pings, setPings] = useState<Record<string, Ping>>({});
  useEffect(() => {
    if (!servers) return;
    let live = true;
    setPings(Object.fromEntries(servers.map((s) => [s.address, { state: "pinging" } as Ping])));
    for (const server of servers) {
      invoke("ping_server", { address: server.address }).then(
        (status) => live && setPings((p) => ({ ...p, [server.address]: { state: "up", status } })),
        (error) => live && setPings((p) => ({ ...p, [server.address]: { state: "down", error: messageOf(error) } })),
      );
    }
    return () => {
      live = false;
    };
  }, [servers, round]);
  return pings;
}

export function ServersTab({
  instance,
  notify,
  onJoin,
}: {
  instance: Instance;
  notify: TabNotify;
  onJoin?: (server: ServerEntry) => void;
}) {
  const servers = useLoaded(() => invoke("list_servers", { instanceId: instance.id }), instance.id);
  const [round, setRound] = useState(0);
  const pings = usePings(servers.data, round);
  const [adding, setAdding] = useState(false);
  const [name, setName] = useState("");
  const [address, setAddress] = useState("");

  const add = async () => {
    try {
      await invoke("add_server", { instanceId: instance.id, name: name.trim() || address.trim(), address: address.trim() });
      setAdding(false);
      setName("");
      setAddress("");
      servers.reload();
    } catch (error) {
      notify({ text: `Could not add the server: ${messageOf(error)}`, warning: true });
    }
  };

  const remove = async (server: ServerEntry) => {
    try {
      await invoke("remove_server", { instanceId: instance.id, address: server.address });
      servers.reload();
    } catch (error) {
      notify({ text: `Could not remove ${server.name}: ${messageOf(error)}`, warning: true });
    }
  };

  const list = servers.data ?? [];
  return (
    <div className="servers-tab">
      <div className="tab-toolbar">
        <button type="button" className="button-secondary small" data-testid="server-add" onClick={() => setAdding((a) => !a)}>
          <Plus size={12} /> Add server
        </button>
        <button type="button" className="button-secondary small" data-testid="server-refresh" onClick={() => setRound((r) => r + 1)}>
          <RefreshCw size={12} /> Refresh
        </button>
      </div>
      {adding && (
        <form
          className="server-form"
          data-testid="server-form"
          onSubmit={(event) => {
            event.preventDefault();
            void add();
          }}
        >
          <input className="input" placeholder="Server name" aria-label="Server name" data-testid="server-name" value={name} onChange={(e) => setName(e.target.value)} />
          <input
            className="input"
            placeholder="Address, e.g. play.example.net"
            aria-label="Server address"
            data-testid="server-address"
            value={address}
            onChange={(e) => setAddress(e.target.value)}
          />
          <button type="submit" className="button-primary small" data-testid="server-save" disabled={!address.trim()}>
            Add
          </button>
        </form>
      )}
      <TabStates loading={servers.loading} error={servers.error} empty={list.length === 0} emptyText="No servers in this instance's list yet.">
        <div className="tab-list" data-testid="server-list">
          {list.map((server, index) => {
            const ping = pings[server.address];
            return (
              <div key={`${server.address}-${index}`} className="server-row" data-testid="server-row" data-address={server.address}>
                {server.hasIcon ? (
                  <img className="world-icon" src={serverIconUrl(instance.id, index)} alt="" width={40} height={40} />
                ) : (
                  <span className="world-icon placeholder" aria-hidden="true">
                    <Server size={18} />
                  </span>
                )}
                <div className="world-text">
                  <span className="world-name">{server.name}</span>
                  <span className="world-facts" data-testid="server-motd">
                    {ping?.state === "up" ? motdLine(ping.status.motd) || server.address : ping?.state === "down" ? ping.error : server.address}
                  </span>
                </div>
                <span className={`server-ping ${ping?.state ?? "pinging"}`} data-testid="server-ping">
                  {ping?.state === "up" ? (
                    <>
                      <span data-testid="server-players">
                        {ping.status.playersOnline}/{ping.status.playersMax}
                      </span>
                      <Signal size={12} /> {ping.status.latencyMs} ms
                    </>
                  ) : ping?.state === "down" ? (
                    "offline"
                  ) : (
                    <span className="spinner small" />
                  )}
                </span>
                <div className="row-actions">
                  {onJoin && (
                    <button type="button" className="button-secondary small" data-testid="server-join" onClick={() => onJoin(server)}>
                      <LogIn size={12} /> Join
                    </button>
                  )}
                  <button
                    type="button"
                    className="row-icon-button danger"
                    title="Remove"
                    aria-label={`Remove ${server.name}`}
                    data-testid="server-remove"
                    onClick={() => void remove(server)}
                  >
                    <Trash2 size={14} />
                  </button>
                </div>
              </div>
            );
          })}
        </div>
      </TabStates>
    </div>
  );
}
