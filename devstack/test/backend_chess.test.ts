import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

import { ApiError, type JsonObject } from '../src/backend/http.js';
import { applyChess, currentGame, gameRecord, kInvitationMs, kRetentionMs, type ChessAction, type StoredGame } from '../src/backend/chess.js';
import { Store } from '../src/backend/store.js';

const ROOM = 'R'.repeat(20);
const A = 'alice';
const B = 'bob';
const C = 'carol';

class Table {
  store = new Store();
  now = 1_000_000;
  act(uid: string, action: ChessAction, extra: JsonObject = {}): JsonObject | null {
    const game = this.store.data.games[ROOM];
    const body: JsonObject = action === 'challenge' || action === 'state' || !game ? { ...extra } : { gameId: game.gameId, revision: game.revision, ...extra };
    const result = applyChess(this.store, ROOM, uid, action, body, this.now);
    return result ? gameRecord(result) : null;
  }
  refused(status: number, uid: string, action: ChessAction, extra: JsonObject = {}): void {
    const before = JSON.stringify(this.store.data);
    assert.throws(() => this.act(uid, action, extra), (e: unknown) => e instanceof ApiError && e.status === status && /\.$/.test(e.message));
    assert.equal(JSON.stringify(this.store.data), before, 'a refused action changes nothing');
  }
  game(): StoredGame {
    return this.store.data.games[ROOM];
  }
  /** Starts a game and returns [white, black]. */
  start(): [string, string] {
    this.act(A, 'challenge', { opponent: B });
    this.act(B, 'accept');
    return [this.game().white, this.game().black];
  }
  play(...moves: string[]): JsonObject {
    let record: JsonObject | null = null;
    for (const m of moves) {
      const mover = this.game().moves.length % 2 === 0 ? this.game().white : this.game().black;
      record = this.act(mover, 'move', { from: m.slice(0, 2), to: m.slice(2, 4), ...(m[4] ? { promotion: m[4] } : {}) });
    }
    return record!;
  }
}

describe('chess invitations', () => {
  it('creates a pending game with every member the app reads', () => {
    const t = new Table();
    assert.equal(t.act(A, 'state'), null);
    const g = t.act(A, 'challenge', { opponent: B })!;
    assert.deepEqual(Object.keys(g).sort(), [
      'black', 'challenger', 'check', 'drawOffer', 'fen', 'gameId', 'legalMoves', 'opponent', 'pgn', 'result', 'revision', 'roomId', 'status', 'turn', 'white',
    ]);
    assert.equal(g.status, 'pending');
    assert.equal(g.challenger, A);
    assert.equal(g.opponent, B);
    assert.deepEqual([g.white, g.black].sort(), [A, B]);
    assert.equal(g.turn, 'w');
    assert.equal(g.check, false);
    assert.equal(g.drawOffer, null);
    assert.equal(g.result, null);
    assert.equal(g.pgn, '');
    assert.deepEqual(g.legalMoves, []);
    assert.equal(typeof g.revision, 'number');
  });

  it('lets only the invited player answer and only the challenger cancel', () => {
    const t = new Table();
    t.act(A, 'challenge', { opponent: B });
    t.refused(403, A, 'accept');
    t.refused(403, C, 'decline');
    t.refused(403, B, 'cancel');
    t.refused(409, A, 'challenge', { opponent: C });
    const accepted = t.act(B, 'accept')!;
    assert.equal(accepted.status, 'playing');
    assert.equal((accepted.legalMoves as unknown[]).length, 20);

    const d = new Table();
    d.act(A, 'challenge', { opponent: B });
    assert.deepEqual([d.act(B, 'decline')!.status, d.game().result], ['declined', 'The invitation was declined.']);
    const c = new Table();
    c.act(A, 'challenge', { opponent: B });
    assert.deepEqual([c.act(A, 'cancel')!.status, c.game().result], ['cancelled', 'The invitation was cancelled.']);
    // An ended game makes room for a new challenge.
    assert.equal(c.act(B, 'challenge', { opponent: A })!.status, 'pending');
  });

  it('lets an unanswered invitation expire after 90 seconds', () => {
    const t = new Table();
    t.act(A, 'challenge', { opponent: B });
    t.now += kInvitationMs - 1;
    assert.equal(t.act(B, 'state')!.status, 'pending');
    t.now += 1;
    const expired = t.act(B, 'state')!;
    assert.equal(expired.status, 'expired');
    assert.equal(expired.result, 'The invitation expired.');
    t.refused(409, B, 'accept');
  });

  it('refuses bad challenges', () => {
    const t = new Table();
    t.refused(400, A, 'challenge', { opponent: A });
    t.refused(400, A, 'challenge', {});
    t.refused(400, A, 'challenge', { opponent: 42 });
    t.refused(404, A, 'accept', { gameId: 'x', revision: 1 });
  });
});

describe('chess play', () => {
  it('plays legal moves in turn and rejects stale revisions, wrong turns and illegal moves', () => {
    const t = new Table();
    const [white, black] = t.start();
    const spectator = C;
    const at = t.game().revision;
    t.refused(409, black, 'move', { from: 'e7', to: 'e5' });
    t.refused(403, spectator, 'move', { from: 'e2', to: 'e4' });
    t.refused(409, white, 'move', { from: 'e2', to: 'e5' });
    t.refused(400, white, 'move', { from: 'e2', to: 'z9' });
    t.refused(400, white, 'move', { from: 'e2' });
    const after = t.act(white, 'move', { from: 'e2', to: 'e4' })!;
    assert.equal(after.revision, at + 1);
    assert.equal(after.turn, 'b');
    assert.match(after.fen as string, /^rnbqkbnr\/pppppppp\/8\/8\/4P3\/8\/PPPP1PPP\/RNBQKBNR b/);
    assert.equal(after.pgn, '1. e4');
    // The same revision again is stale now.
    const before = JSON.stringify(t.store.data);
    assert.throws(
      () => applyChess(t.store, ROOM, black, 'move', { gameId: t.game().gameId, revision: at, from: 'e7', to: 'e5' }, t.now),
      (e: unknown) => e instanceof ApiError && e.status === 409,
    );
    assert.throws(
      () => applyChess(t.store, ROOM, black, 'move', { gameId: 'other', revision: at + 1, from: 'e7', to: 'e5' }, t.now),
      (e: unknown) => e instanceof ApiError && e.status === 409,
    );
    assert.equal(JSON.stringify(t.store.data), before);
  });

  it('ends in checkmate with the result sentence', () => {
    const t = new Table();
    t.start();
    const g = t.play('f2f3', 'e7e5', 'g2g4', 'd8h4');
    assert.equal(g.status, 'checkmate');
    assert.equal(g.result, 'Checkmate. Black wins.');
    assert.deepEqual(g.legalMoves, []);
    assert.equal(g.pgn, '1. f3 e5 2. g4 Qh4# 0-1');
  });

  it('reports check and offers the four promotions as separate entries', () => {
    const t = new Table();
    t.start();
    const g = t.play('a2a4', 'b7b5', 'a4b5', 'a7a6', 'b5a6', 'c8b7', 'a6b7', 'b8c6');
    const promotions = (g.legalMoves as JsonObject[]).filter((m) => m.from === 'b7' && m.to === 'a8');
    assert.deepEqual(promotions.map((m) => m.promotion).sort(), ['b', 'n', 'q', 'r']);
    const white = t.game().white;
    t.refused(409, white, 'move', { from: 'b7', to: 'a8' });
    t.refused(400, white, 'move', { from: 'b7', to: 'a8', promotion: 'k' });
    const promoted = t.play('b7a8n');
    assert.match(promoted.fen as string, /^N/);
    const checked = new Table();
    checked.start();
    assert.equal(checked.play('e2e4', 'f7f6', 'd1h5').check, true);
  });

  it('handles draw offers, declines, acceptance and resignation', () => {
    const t = new Table();
    const [white, black] = t.start();
    t.refused(409, white, 'acceptDraw');
    assert.equal(t.act(white, 'offerDraw')!.drawOffer, white);
    t.refused(409, white, 'offerDraw');
    t.refused(409, black, 'offerDraw');
    t.refused(409, white, 'acceptDraw');
    t.refused(403, C, 'declineDraw');
    assert.equal(t.act(black, 'declineDraw')!.drawOffer, null);
    t.act(black, 'offerDraw');
    // A move lets an open offer lapse.
    assert.equal(t.play('e2e4').drawOffer, null);
    t.act(black, 'offerDraw');
    const drawn = t.act(white, 'acceptDraw')!;
    assert.deepEqual([drawn.status, drawn.result], ['draw', 'Draw agreed.']);
    t.refused(409, white, 'resign');

    const r = new Table();
    const [w2] = r.start();
    r.play('e2e4');
    const resigned = r.act(w2, 'resign')!;
    assert.deepEqual([resigned.status, resigned.result, resigned.pgn], ['resigned', 'White resigned. Black wins.', '1. e4 0-1']);
  });

  it('forgets a game a day after its last action', () => {
    const t = new Table();
    t.start();
    t.now += kRetentionMs;
    assert.equal(currentGame(t.store, ROOM, t.now), null);
  });
});
