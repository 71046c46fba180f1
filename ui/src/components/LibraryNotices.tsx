import { TriangleAlert, X } from "lucide-react";

import { useObservable } from "../stores/observable";
import type { NoticeStore } from "../stores/notices";

// The library's messages above every page, each until it is dismissed.
export function LibraryNotices({ notices }: { notices: NoticeStore }) {
  const shown = useObservable(notices);
  if (shown.length === 0) return null;
  return (
    <div className="library-notices">
      {shown.map((notice) => (
        <div key={notice.id} className="launch-failure library-notice" role="alert" data-testid="library-notice">
          <TriangleAlert size={18} className="launch-failure-icon" />
          <span className="launch-failure-message library-notice-text">{notice.message}</span>
          <button
            type="button"
            className="modal-close"
            aria-label="Dismiss"
            data-testid="library-notice-dismiss"
            onClick={() => notices.dismiss(notice.id)}
          >
            <X size={14} />
          </button>
        </div>
      ))}
    </div>
  );
}
