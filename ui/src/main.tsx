import { QueryClientProvider } from "@tanstack/react-query";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";

import { App } from "./app/App";
import { createQueryCache } from "./lib/queryCache";

const queryCache = createQueryCache();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <QueryClientProvider client={queryCache}>
      <App />
    </QueryClientProvider>
  </StrictMode>,
);
