// Chess matches inside a room's call: one current game per room, rules by chess.js, every change
// bumps the game's revision and every action must name the revision it was made against.
import crypto from 'node:crypto';

import { Chess } from 'chess.js';

import { ApiError, badRequest, type JsonObject, kUserIdPattern } from './http.js';
import type { Store } from './store.js';

export interface MoveEntry {
  from: string;
  to: string;
  promotion?: string;
}

export interface StoredGame {
  gameId: string;
  roomId: string;
  revision: number;
  status: string;
  white: string;
  black: string;
  challenger: string;
  opponent: string;
  drawOffer: string | null;
  result: string | null;
  /** colour of the winner of a decided game */
  winner?: 'w' | 'b';
  moves: MoveEntry[];
  createdAt: number;
  updatedAt: number;
}

export const kInvitationMs = 90_000;
export const kRetentionMs = 24 * 3600_000;
export const kChessActions = [
  'state', 'challenge', 'accept', 'decline', 'cancel', 'move', 'offerDraw', 'acceptDraw', 'declineDraw', 'resign',
] as const;
export type ChessAction = (typeof kChessActions)[number];

const kSquare = /^[a-h][1-8]$/;
const kPromotion = /^[qrbn]$/;

const conflict = (message: string) => new ApiError(409, message);
const stale = () => conflict('The game has changed. Refresh and try again.');

// chess.js positions rebuilt from the move list, cached per game and revision.
const positions = new Map<string, { revision: number; chess: Chess }>();

function position(game: StoredGame): Chess {
  const cached = positions.get(game.gameId);
  if (cached && cached.revision === game.revision) return cached.chess;
  const chess = new Chess();
  for (const move of game.moves) chess.move(move);
  if (positions.size > 500) positions.clear();
  positions.set(game.gameId, { revision: game.revision, chess });
  return chess;
}

function colourName(colour: 'w' | 'b'): string {
  return colour === 'w' ? 'White' : 'Black';
}

/** The record the client reads. */
export function gameRecord(game: StoredGame): JsonObject {
  const chess = position(game);
  const playing = game.status === 'playing';
  return {
    gameId: game.gameId,
    roomId: game.roomId,
    revision: game.revision,
    status: game.status,
    fen: chess.fen(),
    pgn: movetext(chess.history(), game),
    turn: chess.turn(),
    check: playing && chess.inCheck(),
    white: game.white,
    black: game.black,
    challenger: game.challenger,
    opponent: game.opponent,
    drawOffer: game.drawOffer,
    result: game.result,
    legalMoves: playing
      ? chess.moves({ verbose: true }).map((m) => (m.promotion ? { from: m.from, to: m.to, promotion: m.promotion } : { from: m.from, to: m.to }))
      : [],
  };
}

/** PGN movetext ("1. e4 e5 2. Nf3"), with the result token once a game with moves has ended. */
function movetext(history: string[], game: StoredGame): string {
  const parts: string[] = [];
  history.forEach((san, i) => parts.push(i % 2 === 0 ? `${i / 2 + 1}. ${san}` : san));
  if (parts.length > 0 && game.status !== 'playing') {
    const winner = game.status === 'checkmate' ? history.length % 2 === 1 ? 'w' : 'b' : game.status === 'resigned' ? game.winner : undefined;
    parts.push(game.status === 'draw' ? '1/2-1/2' : winner === 'w' ? '1-0' : winner === 'b' ? '0-1' : '*');
  }
  return parts.join(' ');
}

/** Drops games idle for a day and lets unanswered invitations lapse. Returns whether anything changed. */
function settle(store: Store, now: number): boolean {
  let changed = false;
  for (const [roomId, game] of Object.entries(store.data.games)) {
    if (now - game.updatedAt >= kRetentionMs) {
      delete store.data.games[roomId];
      positions.delete(game.gameId);
      changed = true;
    } else if (game.status === 'pending' && now - game.createdAt >= kInvitationMs) {
      end(game, 'expired', 'The invitation expired.', game.createdAt + kInvitationMs);
      changed = true;
    }
  }
  return changed;
}

function end(game: StoredGame, status: string, result: string, now: number): void {
  game.status = status;
  game.result = result;
  game.drawOffer = null;
  touch(game, now);
}

function touch(game: StoredGame, now: number): void {
  game.revision += 1;
  game.updatedAt = now;
}

/** The room's current game, after expiry; null when there is none. */
export function currentGame(store: Store, roomId: string, now: number): StoredGame | null {
  if (settle(store, now)) store.save();
  return store.data.games[roomId] ?? null;
}

export function forgetRoomGame(store: Store, roomId: string): void {
  const game = store.data.games[roomId];
  if (!game) return;
  positions.delete(game.gameId);
  delete store.data.games[roomId];
  store.save();
}

export function parseChessAction(body: JsonObject): ChessAction {
  const action = body.action;
  if (typeof action !== 'string' || !(kChessActions as readonly string[]).includes(action)) {
    throw badRequest('That chess action is not known. Please update the app.');
  }
  return action as ChessAction;
}

/** The opponent a "challenge" names (validated), for the caller to check membership first. */
export function challengeOpponent(body: JsonObject, uid: string): string {
  const opponent = body.opponent;
  if (typeof opponent !== 'string' || !kUserIdPattern.test(opponent)) throw badRequest('Choose someone to challenge.');
  if (opponent === uid) throw badRequest('You cannot challenge yourself.');
  return opponent;
}

/**
 * Applies one action for `uid` in the room (membership already checked by the caller; for a
 * challenge, the opponent's too). Throws ApiError on refusal and then leaves the game unchanged.
 */
export function applyChess(store: Store, roomId: string, uid: string, action: ChessAction, body: JsonObject, now: number): StoredGame | null {
  const game = currentGame(store, roomId, now);
  if (action === 'state') return game;

  if (action === 'challenge') {
    const opponent = challengeOpponent(body, uid);
    if (game && (game.status === 'pending' || game.status === 'playing')) {
      throw conflict('A chess game is already under way in this room.');
    }
    const challengerWhite = crypto.randomInt(2) === 0;
    if (game) positions.delete(game.gameId);
    const created: StoredGame = {
      gameId: crypto.randomBytes(12).toString('hex'),
      roomId,
      revision: 1,
      status: 'pending',
      white: challengerWhite ? uid : opponent,
      black: challengerWhite ? opponent : uid,
      challenger: uid,
      opponent,
      drawOffer: null,
      result: null,
      moves: [],
      createdAt: now,
      updatedAt: now,
    };
    store.data.games[roomId] = created;
    store.save();
    return created;
  }

  const gameId = body.gameId;
  const revision = body.revision;
  if (typeof gameId !== 'string' || typeof revision !== 'number' || !Number.isSafeInteger(revision)) {
    throw badRequest('Refresh the game before trying again.');
  }
  if (!game) throw new ApiError(404, 'There is no chess game in this room any more.');
  if (game.gameId !== gameId || game.revision !== revision) throw stale();

  const isPlayer = uid === game.white || uid === game.black;
  const requirePlaying = () => {
    if (game.status !== 'playing') throw conflict('This game is not running.');
    if (!isPlayer) throw new ApiError(403, 'Only the two players can do that.');
  };
  const requirePending = (who: string, message: string) => {
    if (game.status !== 'pending') throw conflict('This invitation is no longer open.');
    if (uid !== who) throw new ApiError(403, message);
  };

  switch (action) {
    case 'accept':
      requirePending(game.opponent, 'Only the invited player can accept.');
      game.status = 'playing';
      touch(game, now);
      break;
    case 'decline':
      requirePending(game.opponent, 'Only the invited player can decline.');
      end(game, 'declined', 'The invitation was declined.', now);
      break;
    case 'cancel':
      requirePending(game.challenger, 'Only the player who sent the invitation can cancel it.');
      end(game, 'cancelled', 'The invitation was cancelled.', now);
      break;
    case 'move':
      requirePlaying();
      playMove(game, uid, body, now);
      break;
    case 'offerDraw':
      requirePlaying();
      if (game.drawOffer === uid) throw conflict('You already offered a draw.');
      if (game.drawOffer) throw conflict('Your opponent already offered a draw. Accept or decline it.');
      game.drawOffer = uid;
      touch(game, now);
      break;
    case 'acceptDraw':
    case 'declineDraw':
      requirePlaying();
      if (!game.drawOffer || game.drawOffer === uid) throw conflict('There is no draw offer to answer.');
      if (action === 'acceptDraw') {
        end(game, 'draw', 'Draw agreed.', now);
      } else {
        game.drawOffer = null;
        touch(game, now);
      }
      break;
    case 'resign': {
      requirePlaying();
      const loser = uid === game.white ? 'w' : 'b';
      game.winner = loser === 'w' ? 'b' : 'w';
      end(game, 'resigned', `${colourName(loser)} resigned. ${colourName(loser === 'w' ? 'b' : 'w')} wins.`, now);
      break;
    }
  }
  store.save();
  return game;
}

function playMove(game: StoredGame, uid: string, body: JsonObject, now: number): void {
  const { from, to, promotion } = body;
  if (typeof from !== 'string' || !kSquare.test(from) || typeof to !== 'string' || !kSquare.test(to)) {
    throw badRequest('Choose a move from the board.');
  }
  if (promotion !== undefined && (typeof promotion !== 'string' || !kPromotion.test(promotion))) {
    throw badRequest('Choose a queen, rook, bishop or knight.');
  }
  const chess = position(game);
  const mover = chess.turn() === 'w' ? game.white : game.black;
  if (uid !== mover) throw conflict('It is not your turn.');
  const legal = chess.moves({ verbose: true }).find((m) => m.from === from && m.to === to && (m.promotion ?? undefined) === promotion);
  if (!legal) throw conflict('That move is not allowed.');

  // Apply on a copy first so that a failure leaves the cached position untouched.
  const next = new Chess();
  for (const move of game.moves) next.move(move);
  next.move({ from, to, promotion });
  game.moves.push(promotion ? { from, to, promotion } : { from, to });
  game.drawOffer = null;
  touch(game, now);
  positions.set(game.gameId, { revision: game.revision, chess: next });

  if (next.isCheckmate()) {
    const winner = next.turn() === 'w' ? 'b' : 'w';
    finish(game, 'checkmate', `Checkmate. ${colourName(winner)} wins.`);
  } else if (next.isStalemate()) {
    finish(game, 'draw', 'Draw by stalemate.');
  } else if (next.isInsufficientMaterial()) {
    finish(game, 'draw', 'Draw by insufficient material.');
  } else if (next.isThreefoldRepetition()) {
    finish(game, 'draw', 'Draw by threefold repetition.');
  } else if (next.isDrawByFiftyMoves()) {
    finish(game, 'draw', 'Draw by the fifty-move rule.');
  }
}

// Ends the game in the same revision as the move that caused it.
function finish(game: StoredGame, status: string, result: string): void {
  game.status = status;
  game.result = result;
  game.drawOffer = null;
}
