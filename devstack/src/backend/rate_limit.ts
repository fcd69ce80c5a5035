// Per-user token bucket: `capacity` requests at once, refilled evenly over `periodMs`.
import type { Store } from './store.js';

export class TokenBucket {
  constructor(
    private readonly store: Store,
    private readonly capacity: number,
    private readonly periodMs: number,
  ) {}

  /** Takes one token for `key`; false when the bucket is empty. */
  take(key: string, now: number): boolean {
    const buckets = this.store.data.buckets;
    const bucket = buckets[key] ?? { tokens: this.capacity, at: now };
    const refilled = Math.min(this.capacity, bucket.tokens + ((now - bucket.at) * this.capacity) / this.periodMs);
    if (refilled < 1) {
      buckets[key] = { tokens: refilled, at: now };
      return false;
    }
    buckets[key] = { tokens: refilled - 1, at: now };
    this.prune(now);
    return true;
  }

  // Full buckets carry no information; dropping them keeps the store small.
  private prune(now: number): void {
    const buckets = this.store.data.buckets;
    const keys = Object.keys(buckets);
    if (keys.length < 1_000) return;
    for (const key of keys) {
      if (buckets[key].at + this.periodMs <= now) delete buckets[key];
    }
  }
}
