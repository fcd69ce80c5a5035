// Errors in the shape Google APIs use: a gRPC status code name, its HTTP status and a message.

export type StatusName =
  | 'INVALID_ARGUMENT'
  | 'UNAUTHENTICATED'
  | 'PERMISSION_DENIED'
  | 'NOT_FOUND'
  | 'ALREADY_EXISTS'
  | 'FAILED_PRECONDITION'
  | 'RESOURCE_EXHAUSTED'
  | 'UNAVAILABLE'
  | 'INTERNAL';

const kStatus: Record<StatusName, { http: number; grpc: number }> = {
  INVALID_ARGUMENT: { http: 400, grpc: 3 },
  UNAUTHENTICATED: { http: 401, grpc: 16 },
  PERMISSION_DENIED: { http: 403, grpc: 7 },
  NOT_FOUND: { http: 404, grpc: 5 },
  ALREADY_EXISTS: { http: 409, grpc: 6 },
  FAILED_PRECONDITION: { http: 400, grpc: 9 },
  RESOURCE_EXHAUSTED: { http: 429, grpc: 8 },
  UNAVAILABLE: { http: 503, grpc: 14 },
  INTERNAL: { http: 500, grpc: 13 },
};

export const kDeniedMessage = 'Missing or insufficient permissions.';

export class ApiError extends Error {
  constructor(
    readonly status: StatusName,
    message: string,
    /** Overrides the HTTP status of `status` (e.g. 413 for an oversized body). */
    readonly httpOverride?: number,
  ) {
    super(message);
  }

  get http(): number {
    return this.httpOverride ?? kStatus[this.status].http;
  }

  get grpcCode(): number {
    return kStatus[this.status].grpc;
  }

  toJson(): { error: { code: number; message: string; status: StatusName } } {
    return { error: { code: this.http, message: this.message, status: this.status } };
  }
}

export const invalid = (message: string): ApiError => new ApiError('INVALID_ARGUMENT', message);
export const denied = (): ApiError => new ApiError('PERMISSION_DENIED', kDeniedMessage);
