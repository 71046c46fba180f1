import { useEffect, useState } from "react";

import { invoke, type JavaInstallation } from "../native";

// The Java installations the native side finds on this computer, read each
// time a view that offers them opens. None are offered when the search
// fails; a path can still be typed or chosen.
export function useJavaInstallations(enabled = true): JavaInstallation[] {
  const [found, setFound] = useState<JavaInstallation[]>([]);
  useEffect(() => {
    if (!enabled) return;
    let live = true;
    invoke("list_java_installations").then(
      (list) => live && setFound(list),
      (error) => console.error("Could not list the Java installations:", error),
    );
    return () => {
      live = false;
    };
  }, [enabled]);
  return found;
}
