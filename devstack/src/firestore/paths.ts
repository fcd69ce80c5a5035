// Resource names: "projects/{p}/databases/(default)/documents/<relative path>".

import { invalid } from './errors.js';

export class Names {
  readonly database: string;
  readonly root: string;

  constructor(readonly projectId: string) {
    this.database = `projects/${projectId}/databases/(default)`;
    this.root = `${this.database}/documents`;
  }

  /** Relative path of a full name, or null when the name is outside this database or malformed. */
  relative(name: string): string | null {
    if (typeof name !== 'string' || !name.startsWith(`${this.root}/`)) return null;
    const rel = name.slice(this.root.length + 1);
    return validSegments(rel) ? rel : null;
  }

  /** Relative path of a full document name; throws INVALID_ARGUMENT otherwise. */
  documentPath(name: unknown, where: string): string {
    const rel = typeof name === 'string' ? this.relative(name) : null;
    if (rel === null || !isDocumentPath(rel)) throw invalid(`${where}: "${String(name)}" is not a document name of ${this.root}.`);
    return rel;
  }

  full(relative: string): string {
    return relative ? `${this.root}/${relative}` : this.root;
  }

  isDocumentName = (name: string): boolean => {
    const rel = this.relative(name);
    return rel !== null && isDocumentPath(rel);
  };
}

export function validSegments(rel: string): boolean {
  if (rel.length === 0 || Buffer.byteLength(rel, 'utf8') > 6144) return false;
  return rel.split('/').every(validSegment);
}

export function validSegment(s: string): boolean {
  return s.length > 0 && s !== '.' && s !== '..' && !/^__.*__$/.test(s) && Buffer.byteLength(s, 'utf8') <= 1500;
}

export function isDocumentPath(rel: string): boolean {
  return rel.split('/').length % 2 === 0;
}

/** The collection path holding a document ("rooms/r/members" for "rooms/r/members/u"). */
export function parentCollection(docPath: string): string {
  return docPath.slice(0, docPath.lastIndexOf('/'));
}

export function lastSegment(path: string): string {
  return path.slice(path.lastIndexOf('/') + 1);
}
