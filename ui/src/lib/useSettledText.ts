import { useCallback, useEffect, useRef, useState } from "react";

// A text field's value and the same value once typing has paused for
// `delayMs`; every change restarts the wait. The wait starts in the change
// itself rather than after the next render, so the settled value is never
// later than the pause.
export function useSettledText(delayMs: number): [text: string, settled: string, setText: (text: string) => void] {
  const [text, setTextNow] = useState("");
  const [settled, setSettled] = useState("");
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const setText = useCallback(
    (next: string) => {
      setTextNow(next);
      clearTimeout(timer.current);
      timer.current = setTimeout(() => setSettled(next), delayMs);
    },
    [delayMs],
  );
  return [text, settled, setText];
}
