import { Check, Copy, Terminal, Trash2, X } from "lucide-react";
import { motion } from "motion/react";
import { memo, useEffect, useLayoutEffect, useRef, useState } from "react";

import { appendLines, clockTime, copyText, LEVEL_COLOURS, type ConsoleLine } from "../lib/consoleLines";
import { useCopied } from "../lib/useCopied";
import { listen, type GameLogLine } from "../native";

// Within this distance of the bottom the view keeps following new lines.
const FOLLOW_WITHIN_PX = 40;

// One element per line: the time and level are drawn from its attributes,
// which keeps a full log of 2000 lines cheap to build and to replace.
const Row = memo(function Row({ line }: { line: ConsoleLine }) {
  return (
    <div
      className="console-line"
      data-level={line.level.toUpperCase()}
      data-time={clockTime(line.ts)}
      style={{ color: LEVEL_COLOURS[line.level] }}
    >
      {line.line}
    </div>
  );
});

export function GameConsole({ running, instanceId }: { running: boolean; instanceId: string | null }) {
  const [lines, setLines] = useState<ConsoleLine[]>([]);
  const [open, setOpen] = useState(false);
  const [copied, copy] = useCopied();
  const counter = useRef(0);
  const logRef = useRef<HTMLDivElement>(null);
  const linesRef = useRef<HTMLDivElement>(null);
  const following = useRef(true);

  // A new game opens the console with no lines.
  useEffect(() => {
    if (!running) return;
    setLines([]);
    setOpen(true);
    following.current = true;
  }, [running]);

  // A game can print thousands of lines a second; they are gathered and
  // shown once per frame so that the page stays responsive.
  useEffect(() => {
    if (!running) return;
    let pending: { line?: unknown; level?: unknown; ts: number }[] = [];
    let frame = 0;
    const flush = () => {
      frame = 0;
      const batch = pending;
      pending = [];
      setLines((current) => appendLines(current, batch, () => ++counter.current));
    };
    const stop = listen("game-log", (payload: GameLogLine) => {
      pending.push({ line: payload?.line, level: payload?.level, ts: Date.now() });
      if (!frame) frame = requestAnimationFrame(flush);
    });
    return () => {
      stop();
      if (frame) cancelAnimationFrame(frame);
      if (pending.length) flush();
    };
  }, [running]);

  useLayoutEffect(() => {
    const log = logRef.current;
    if (log && following.current) log.scrollTop = log.scrollHeight;
  }, [lines, open]);

  // Lines out of view are laid out only once they come into view, at an
  // assumed height: a long line near the end grows after the view has
  // moved to what was then the bottom. While following, the view moves
  // again whenever the lines' real height turns out taller.
  const hasLines = lines.length > 0;
  useEffect(() => {
    const log = logRef.current;
    const content = linesRef.current;
    if (!log || !content || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => {
      if (following.current) log.scrollTop = log.scrollHeight;
    });
    observer.observe(content);
    return () => observer.disconnect();
  }, [hasLines]);

  const onScroll = () => {
    const log = logRef.current;
    if (log) following.current = log.scrollHeight - log.scrollTop - log.clientHeight <= FOLLOW_WITHIN_PX;
  };

  if (!running && lines.length === 0) return null;

  return (
    <div className="game-console" data-testid="game-console">
      <button type="button" className="console-bar" data-testid="console-toggle" onClick={() => setOpen((o) => !o)}>
        <Terminal size={13} />
        <span className="console-bar-title">Game Log</span>
        {running && (
          <span className="console-running" data-testid="console-running">
            <span className="green-dot" /> Running
          </span>
        )}
        {lines.length > 0 && (
          <span className="console-count" data-testid="console-count">
            {lines.length} lines
          </span>
        )}
      </button>
      <motion.div
        className="console-panel"
        initial={false}
        animate={{ height: open ? 220 : 0 }}
        transition={{ duration: 0.2, ease: "easeOut" }}
      >
        <div className="console-toolbar">
          <span className="console-source mono">stdout/stderr — {instanceId ?? "unknown instance"}</span>
          <button type="button" className="console-tool" data-testid="console-copy" onClick={() => copy(copyText(lines))}>
            {copied ? <Check size={12} /> : <Copy size={12} />}
            {copied ? "Copied" : "Copy"}
          </button>
          <button type="button" className="console-tool" data-testid="console-clear" onClick={() => setLines([])}>
            <Trash2 size={12} /> Clear
          </button>
          <button type="button" className="console-tool" aria-label="Close" onClick={() => setOpen(false)}>
            <X size={12} />
          </button>
        </div>
        <div className="console-log" data-testid="console-log" ref={logRef} onScroll={onScroll}>
          {lines.length === 0 ? (
            <span className="console-waiting">Waiting for game output...</span>
          ) : (
            <div className="console-lines" ref={linesRef}>
              {lines.map((line) => (
                <Row key={line.id} line={line} />
              ))}
            </div>
          )}
        </div>
      </motion.div>
    </div>
  );
}
