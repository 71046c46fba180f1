import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { createQueryCache, retryWait } from "./queryCache";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("query cache", () => {
  it("waits 1 s, then 2 s, doubling up to 30 s", () => {
    expect([0, 1, 2, 4, 5, 10].map(retryWait)).toEqual([1000, 2000, 4000, 16000, 30000, 30000]);
  });

  it("tries a failing read three times in all, one and then two seconds apart", async () => {
    const cache = createQueryCache();
    const attempts: number[] = [];
    const start = Date.now();
    const read = cache
      .fetchQuery({
        queryKey: ["versions"],
        queryFn: () => {
          attempts.push(Date.now() - start);
          return Promise.reject(new Error("offline"));
        },
      })
      .catch((error: Error) => error.message);
    await vi.advanceTimersByTimeAsync(10_000);
    await expect(read).resolves.toBe("offline");
    expect(attempts).toEqual([0, 1000, 3000]);
  });

  it("serves a result from the cache for five minutes, then reads again", async () => {
    const cache = createQueryCache();
    let reads = 0;
    const options = { queryKey: ["project", "abc"], queryFn: () => Promise.resolve(++reads) };
    expect(await cache.fetchQuery(options)).toBe(1);
    await vi.advanceTimersByTimeAsync(5 * 60 * 1000 - 1);
    expect(await cache.fetchQuery(options)).toBe(1);
    await vi.advanceTimersByTimeAsync(2);
    expect(await cache.fetchQuery(options)).toBe(2);
    // Other inputs are another entry.
    expect(await cache.fetchQuery({ ...options, queryKey: ["project", "xyz"] })).toBe(3);
  });
});
