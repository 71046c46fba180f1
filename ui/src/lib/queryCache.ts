import { QueryClient } from "@tanstack/react-query";

// Every remote read a page makes directly shares one cache. A result stays
// fresh for five minutes; a failed read is tried twice more, waiting one
// second, then two, with no wait ever longer than thirty seconds.
export const FRESH_FOR_MS = 5 * 60 * 1000;
export const RETRIES = 2;
export const LONGEST_RETRY_WAIT_MS = 30_000;

export function retryWait(retryNumber: number): number {
  return Math.min(1000 * 2 ** retryNumber, LONGEST_RETRY_WAIT_MS);
}

export function createQueryCache(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: {
        staleTime: FRESH_FOR_MS,
        retry: RETRIES,
        retryDelay: retryWait,
      },
    },
  });
}
