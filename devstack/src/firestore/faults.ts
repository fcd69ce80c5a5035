// Fault injection state, set through the control endpoints by tests (service token only).

export class Faults {
  /** The next `failRest` document requests answer `failStatus`. */
  failRest = 0;
  failStatus = 503;
  restDelayMs = 0;
  listenDelayMs = 0;
  /** When set, the next target added whose path starts with this prefix starts with RESET. */
  private resetNext: string | null = null;

  clear(): void {
    this.failRest = 0;
    this.failStatus = 503;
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

  /** Consumes one forced REST failure, if any is armed. */
  takeRestFailure(): number | null {
    if (this.failRest <= 0) return null;
    this.failRest--;
    return this.failStatus;
  }
}

/** '' matches everything; otherwise the path itself or anything below it. */
export function matchesPrefix(path: string, prefix: string): boolean {
  return prefix === '' || path === prefix || path.startsWith(`${prefix}/`);
}
