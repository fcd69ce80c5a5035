/** A failure with a one-line explanation meant for the person running the stack. */
export class StackError extends Error {
  override name = 'StackError';
}
