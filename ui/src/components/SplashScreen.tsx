import { motion } from "motion/react";
import { useEffect, useLayoutEffect, useState, type CSSProperties } from "react";

import { DRIPS, removeBootSplash, splashAge } from "./splashLayer";

export type SplashPhase = "drip" | "logo" | "fade";

// When each phase begins and when the splash reports itself done, in
// milliseconds after it first appears.
export interface SplashTimings {
  logo: number;
  fade: number;
  done: number;
}

export const SPLASH_TIMINGS: SplashTimings = { logo: 800, fade: 2800, done: 3400 };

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
// it straight away; this only decides when the layer goes. It takes over
// from the first look index.html drew, carrying on from where that layer's
// animations and schedule have got to.
export function SplashScreen({ onDone, timings = SPLASH_TIMINGS }: { onDone: () => void; timings?: SplashTimings }) {
  const [phase, setPhase] = useState<SplashPhase>("drip");
  // How long the splash has already been on screen, in seconds.
  const [age] = useState(() => splashAge() / 1000);
  // Scattered once per load, so the particles do not jump on re-render.
  const [particles] = useState(() => scatterParticles(18));

  useLayoutEffect(removeBootSplash, []);

  useEffect(() => {
    // Each step leaves a performance mark, so the real schedule can be read
    // back from the page (the end-to-end suite and the start-up benchmark);
    // the start was marked when the splash first appeared.
    const enter = (next: SplashPhase) => {
      performance.mark(`emberwick-splash-${next}`);
      setPhase(next);
    };
    const after = (ms: number) => Math.max(0, ms - age * 1000);
    const timers = [
      setTimeout(() => enter("logo"), after(timings.logo)),
      setTimeout(() => enter("fade"), after(timings.fade)),
      setTimeout(() => {
        performance.mark("emberwick-splash-done");
        onDone();
      }, after(timings.done)),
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
      <div className="splash-bar" style={{ animationDelay: `${-age}s` }} />
      {DRIPS.map(([left, delay, length, width]) => (
        <div
          key={left}
          className="splash-drip"
          style={
            {
              left: `${left}%`,
              width,
              "--drip-length": `${length}px`,
              animationDelay: `${delay - age}s`,
            } as CSSProperties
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
            delay: Math.max(0, p.delay - age),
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
