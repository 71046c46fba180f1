import type { ReactNode } from "react";

export type InstanceTab = "overview" | "worlds" | "servers" | "screenshots" | "logs";

export const INSTANCE_TABS: { key: InstanceTab; label: string }[] = [
  { key: "overview", label: "Overview" },
  { key: "worlds", label: "Worlds" },
  { key: "servers", label: "Servers" },
  { key: "screenshots", label: "Screenshots" },
  { key: "logs", label: "Logs" },
];

// The tabs of the selected instance, with the arrow keys moving between
// them as in any tab list.
export function InstanceTabBar({ tab, onChange }: { tab: InstanceTab; onChange: (tab: InstanceTab) => void }) {
  const move = (step: number) => {
    const index = INSTANCE_TABS.findIndex((t) => t.key === tab);
    const next = INSTANCE_TABS[(index + step + INSTANCE_TABS.length) % INSTANCE_TABS.length];
    onChange(next.key);
    requestAnimationFrame(() => document.getElementById(`instance-tab-${next.key}`)?.focus());
  };
  return (
    <div
      className="instance-tabs"
      role="tablist"
      aria-label="Instance"
      onKeyDown={(event) => {
        if (event.key === "ArrowRight") move(1);
        else if (event.key === "ArrowLeft") move(-1);
        else return;
        event.preventDefault();
      }}
    >
      {INSTANCE_TABS.map(({ key, label }) => (
        <button
          key={key}
          id={`instance-tab-${key}`}
          type="button"
          role="tab"
          aria-selected={tab === key}
          tabIndex={tab === key ? 0 : -1}
          className={`instance-tab${tab === key ? " active" : ""}`}
          data-testid={`instance-tab-${key}`}
          onClick={() => onChange(key)}
        >
          {label}
        </button>
      ))}
    </div>
  );
}

export function TabPanel({ tab, children }: { tab: InstanceTab; children: ReactNode }) {
  return (
    <div className="instance-tab-panel" role="tabpanel" aria-labelledby={`instance-tab-${tab}`} data-testid={`instance-panel-${tab}`}>
      {children}
    </div>
  );
}

// The name the Logs tab lists a crash report under, from its full path.
export function crashReportName(reportPath: string | null): string | null {
  if (!reportPath) return null;
  const at = reportPath.lastIndexOf("/crash-reports/");
  return at < 0 ? null : reportPath.slice(at + 1);
}
