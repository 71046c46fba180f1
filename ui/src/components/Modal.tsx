import { X } from "lucide-react";
import { AnimatePresence, motion } from "motion/react";
import type { ReactNode } from "react";

const SPRING = { type: "spring", damping: 25, stiffness: 300 } as const;

// A dialog over a dimmed, blurred backdrop. Clicking the backdrop or the
// close cross closes it; the panel springs in from slightly smaller and
// lower.
export function Modal({
  open,
  onClose,
  testId,
  className,
  icon,
  title,
  subtitle,
  children,
}: {
  open: boolean;
  onClose: () => void;
  testId: string;
  className: string;
  icon: ReactNode;
  title: string;
  subtitle?: string;
  children: ReactNode;
}) {
  return (
    <AnimatePresence>
      {open && (
        <motion.div
          className="modal-backdrop"
          data-testid={testId}
          initial={{ opacity: 0 }}
          animate={{ opacity: 1 }}
          exit={{ opacity: 0 }}
          onClick={onClose}
        >
          <motion.div
            className={`modal-panel ${className}`}
            role="dialog"
            aria-label={title}
            initial={{ opacity: 0, scale: 0.95, y: 10 }}
            animate={{ opacity: 1, scale: 1, y: 0 }}
            exit={{ opacity: 0, scale: 0.95, y: 10 }}
            transition={SPRING}
            onClick={(e) => e.stopPropagation()}
          >
            <header className="modal-header">
              {icon}
              <span className="modal-titles">
                <span className="modal-title">{title}</span>
                {subtitle && <span className="modal-subtitle">{subtitle}</span>}
              </span>
              <button type="button" className="modal-close" data-testid={`${testId}-close`} aria-label="Close" onClick={onClose}>
                <X size={16} />
              </button>
            </header>
            {children}
          </motion.div>
        </motion.div>
      )}
    </AnimatePresence>
  );
}
