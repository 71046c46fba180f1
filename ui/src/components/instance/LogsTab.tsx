import { ArrowLeft, Check, Copy, FileText, Search, TriangleAlert } from "lucide-react";
import { useMemo, useState } from "react";

import { LEVEL_COLOURS } from "../../lib/consoleLines";
import { formatBytes, logLines } from "../../lib/instanceContent";
import { formatLastPlayed } from "../../lib/time";
import { useCopied } from "../../lib/useCopied";
import { invoke } from "../../native";
import type { LogEntry } from "../../native/types";
import type { Instance } from "../../stores/instances";
import { TabStates } from "./TabStates";
import { useLoaded } from "./useLoaded";

// The most lines the viewer draws at once; a search narrows a longer log.
const SHOWN_LINES = 5000;

function LogViewer({ instance, entry, onBack }: { instance: Instance; entry: LogEntry; onBack: () => void }) {
  const log = useLoaded(() => invoke("read_log", { instanceId: instance.id, name: entry.name }), `${instance.id}/${entry.name}`);
  const [query, setQuery] = useState("");
  const [copied, copy] = useCopied();
  const lines = useMemo(() => logLines(log.data?.text ?? "", query), [log.data, query]);
  const shown = lines.slice(-SHOWN_LINES);
  return (
    <div className="log-viewer" data-testid="log-viewer" data-name={entry.name}>
      <div className="tab-toolbar">
        <button type="button" className="button-secondary small" data-testid="log-back" onClick={onBack}>
          <ArrowLeft size={12} /> All logs
        </button>
        <span className="log-title">{entry.name}</span>
        <label className="log-search">
          <Search size={12} />
          <input
            className="input small"
            placeholder="Search"
            aria-label="Search the log"
            data-testid="log-search"
            value={query}
            onChange={(e) => setQuery(e.target.value)}
          />
        </label>
        <button
          type="button"
          className="row-icon-button"
          title="Copy"
          aria-label="Copy the log"
          data-testid="log-copy"
          disabled={!log.data}
          onClick={() => copy(log.data?.text ?? "")}
        >
          {copied ? <Check size={14} /> : <Copy size={14} />}
        </button>
      </div>
      {log.data?.truncated && <p className="tab-note">Only the last 8 MB of this log are shown.</p>}
      <TabStates loading={log.loading} error={log.error} empty={lines.length === 0} emptyText={query ? "No line matches." : "This log is empty."}>
        <div className="log-lines" data-testid="log-lines">
          {lines.length > shown.length && <div className="tab-note">{lines.length - shown.length} earlier lines not shown; search to find them.</div>}
          {shown.map((line) => (
            <div key={line.number} className="log-line" data-level={line.level} style={{ color: LEVEL_COLOURS[line.level] }}>
              <span className="log-number">{line.number}</span>
              <span className="log-text">{line.text}</span>
            </div>
          ))}
        </div>
      </TabStates>
    </div>
  );
}

// The instance's logs and crash reports, newest first; one opens in the viewer.
export function LogsTab({ instance, openName }: { instance: Instance; openName?: string | null }) {
  const logs = useLoaded(() => invoke("list_logs", { instanceId: instance.id }), instance.id);
  const [chosen, setChosen] = useState<string | null>(openName ?? null);
  const entry = logs.data?.find((l) => l.name === chosen);
  if (chosen && entry) return <LogViewer instance={instance} entry={entry} onBack={() => setChosen(null)} />;
  const list = logs.data ?? [];
  return (
    <TabStates loading={logs.loading} error={logs.error} empty={list.length === 0} emptyText="No logs yet. They appear once the game has run.">
      <div className="tab-list" data-testid="log-list">
        {list.map((log) => (
          <button key={log.name} type="button" className="log-row" data-testid="log-row" data-name={log.name} onClick={() => setChosen(log.name)}>
            {log.kind === "crash" ? <TriangleAlert size={14} className="danger-text" /> : <FileText size={14} />}
            <span className="world-name">{log.name}</span>
            <span className="world-facts">
              {formatLastPlayed(log.modifiedAt)} · {formatBytes(log.sizeBytes)}
            </span>
          </button>
        ))}
      </div>
    </TabStates>
  );
}
