import type { ReactNode } from "react";

// What a tab shows while it reads, when reading failed, or when there is
// nothing to list.
export function TabStates({
  loading,
  error,
  empty,
  emptyText,
  children,
}: {
  loading: boolean;
  error: string | null;
  empty: boolean;
  emptyText: string;
  children: ReactNode;
}) {
  if (error)
    return (
      <p className="tab-note error" role="alert" data-testid="tab-error">
        {error}
      </p>
    );
  if (loading && empty)
    return (
      <p className="tab-note" data-testid="tab-loading">
        <span className="spinner small" /> Reading...
      </p>
    );
  if (empty)
    return (
      <p className="tab-note" data-testid="tab-empty">
        {emptyText}
      </p>
    );
  return <>{children}</>;
}
