import { motion } from "motion/react";
import { useEffect, useState, type CSSProperties } from "react";

export type SplashPhase = "drip" | "logo" | "fade";

// When each phase begins and when the splash reports itself done, in
// milliseconds after it first appears.
export interface SplashTimings {
  logo: number;
  fade: number;
  done: number;
}

export const SPLASH_TIMINGS: SplashTimings = { logo: 800, fade: 2800, done: 3400 };

// Left position (%), delay (s), length (px) and width (px) of each drip.
const DRIPS: [number, number, number, number][] = [
  [8, 0, 60, 6],
  [17, 0.15, 90, 4],
  [28, 0.05, 50, 8],
  [38, 0.22, 110, 5],
  [49, 0.1, 75, 7],
  [58, 0.18, 95, 4],
  [67, 0.08, 60, 6],
  [76, 0.25, 85, 5],
  [85, 0.12, 70, 7],
  [93, 0.2, 55, 4],
];

interface Particle {
  left: number;
  top: number;
  size: number;
  delay: number;
  duration: number;
  pause: number;
}

const between = (low: number, high: number) => low + Math.random() * (high - low);

function scatterParticles(count: number): Particle[] {
  return Array.from({ length: count }, () => ({
    left: between(5, 95),
    top: between(20, 80),
    size: between(2, 5),
    delay: between(0.3, 2.3),
    duration: between(2, 4),
    pause: between(0, 2),
  }));
}

// The start-up layer over the whole window. The interface renders beneath
// it straight away; this only decides when the layer goes.
export function SplashScreen({ onDone, timings = SPLASH_TIMINGS }: { onDone: () => void; timings?: SplashTimings }) {
  const [phase, setPhase] = useState<SplashPhase>("drip");
  // Scattered once per load, so the particles do not jump on re-render.
  const [particles] = useState(() => scatterParticles(18));

  useEffect(() => {
    // Each step leaves a performance mark, so the real schedule can be read
    // back from the page (the end-to-end suite and the start-up benchmark).
    performance.mark("emberwick-splash-drip");
    const enter = (next: SplashPhase) => {
      performance.mark(`emberwick-splash-${next}`);
      setPhase(next);
    };
    const timers = [
      setTimeout(() => enter("logo"), timings.logo),
      setTimeout(() => enter("fade"), timings.fade),
      setTimeout(() => {
        performance.mark("emberwick-splash-done");
        onDone();
      }, timings.done),
    ];
    return () => timers.forEach(clearTimeout);
    // The schedule is fixed when the splash appears; a new onDone or new
    // timings afterwards do not restart it.
  }, []);

  return (
    <motion.div
      className="splash"
      data-testid="splash"
      data-phase={phase}
      initial={{ opacity: 1 }}
      animate={{ opacity: phase === "fade" ? 0 : 1 }}
      transition={{ duration: 0.5 }}
    >
      <div className="splash-glow" />
      <div className="splash-bar" />
      {DRIPS.map(([left, delay, length, width]) => (
        <div
          key={left}
          className="splash-drip"
          style={
            { left: `${left}%`, width, "--drip-length": `${length}px`, animationDelay: `${delay}s` } as CSSProperties
          }
        />
      ))}
      {particles.map((p, index) => (
        <motion.div
          key={index}
          className="splash-particle"
          style={{ left: `${p.left}%`, top: `${p.top}%`, width: p.size, height: p.size }}
          initial={{ opacity: 0 }}
          animate={{ y: [-10, -60, -120], x: [0, 12, -8], opacity: [0.7, 0.4, 0], scale: [1, 1.3, 0.3] }}
          transition={{
            duration: p.duration,
            delay: p.delay,
            repeat: Infinity,
            repeatDelay: p.pause,
            ease: "easeOut",
          }}
        />
      ))}
      {phase !== "drip" && (
        <motion.div
          className="splash-center"
          initial={{ opacity: 0, scale: 0.9 }}
          animate={{ opacity: 1, scale: 1 }}
          transition={{ duration: 0.6, ease: [0.22, 1, 0.36, 1] }}
        >
          <div className="splash-logo">
            <img src="/logo.png" alt="" draggable={false} />
          </div>
          <div className="splash-title flicker">EMBERWICK</div>
          <div className="splash-subtitle">Launcher</div>
          <div className="splash-line">
            <div className="splash-line-fill" />
          </div>
        </motion.div>
      )}
    </motion.div>
  );
}
