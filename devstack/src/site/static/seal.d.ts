export function parseFragment(hash: string): { id: string; key: string } | null;
export function sealSession(keyText: string, handoffId: string, session: unknown): Promise<string>;
