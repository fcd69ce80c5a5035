// Fault injection state, set through the control endpoints by tests (service token only).

export class Faults {
  restDelayMs = 0;
  listenDelayMs = 0;
  /** When set, the next target added whose path starts with this prefix starts with RESET. */
  private resetNext: string | null = null;
  /** Forced REST failures, each for the requests touching documents under its prefix, so that one
   * test arming them on a shared stack does not fail another test's requests. */
  private restFailures: Array<{ prefix: string; count: number; status: number }> = [];

  clear(): void {
    this.restFailures = [];
    this.restDelayMs = 0;
    this.listenDelayMs = 0;
    this.resetNext = null;
  }

  armResetNext(pathPrefix: string): void {
    this.resetNext = pathPrefix;
  }

  /** Consumes the armed RESET when it applies to a target at `path`. */
  takeResetNext(path: string): boolean {
    if (this.resetNext === null || !matchesPrefix(path, this.resetNext)) return false;
    this.resetNext = null;
    return true;
  }

  /** The next `count` document requests touching a path under `prefix` answer `status`. */
  armRestFailures(prefix: string, count: number, status: number): void {
    this.restFailures = this.restFailures.filter((f) => f.prefix !== prefix);
    if (count > 0) this.restFailures.push({ prefix, count, status });
  }

  /** Consumes one forced REST failure armed for any of `paths`, if there is one. */
  takeRestFailure(paths: readonly string[]): number | null {
    const armed = this.restFailures.find((f) => paths.some((path) => matchesPrefix(path, f.prefix)));
    if (!armed) return null;
    if (--armed.count <= 0) this.restFailures = this.restFailures.filter((f) => f !== armed);
    return armed.status;
  }
}

/** '' matches everything; otherwise the path itself or anything below it. */
export function matchesPrefix(path: string, prefix: string): boolean {
  return prefix === '' || path === prefix || path.startsWith(`${prefix}/`);
}
