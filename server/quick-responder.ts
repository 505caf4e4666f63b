// Answers GET and HEAD of what is held in memory straight on the connection, each reply one
// prepared write, without node:http's machinery on the way. A request it does not take (any
// other method, a body, an upgrade, a head it finds odd, a path that is not held) goes with the
// rest of its connection to node:http, handed over at that request's first byte, so every
// endpoint and its checks stay node:http's. Requests on one connection are answered in order.
import type { Server } from 'node:http';
import type { Socket } from 'node:net';
import { readHead, type RequestHead } from './request-head.ts';
import { clockNow, KEEP_ALIVE_SECONDS, writeHeld, type Clock } from './wire.ts';
import type { Prepared } from './responses.ts';

/** Bytes of replies a client may leave unread before its further requests wait. */
const UNREAD_LIMIT = 1024 * 1024;

export interface HeldReply {
  body: Prepared;
  cache: string;
  status: 200 | 404;
}

/** The held reply to a request, or null to leave it to node:http. */
export type Answer = (head: RequestHead) => HeldReply | null | Promise<HeldReply | null>;

interface Door {
  readonly clock: Clock;
  readonly answer: Answer;
  /** The longest a request head may take to arrive, in seconds. */
  readonly headSeconds: number;
  readonly open: Set<Connection>;
  handOver(socket: Socket): void;
  readonly log: (line: string) => void;
}

export interface QuickResponder {
  /** Ends the connections it still holds. */
  close(): void;
}

/** Puts the quick responder in front of `server`'s own handling of new connections. */
export function answerHeld(
  server: Server,
  answer: Answer,
  log: (line: string) => void = console.error,
): QuickResponder {
  const general = server.listeners('connection') as ((socket: Socket) => void)[];
  if (general.length !== 1) throw new Error('the server has no single connection handler');
  server.removeListener('connection', general[0]);
  const door: Door = {
    clock: clockNow(),
    answer,
    headSeconds: Math.ceil(server.headersTimeout / 1000),
    open: new Set(),
    handOver: (socket) => general[0].call(server, socket),
    log,
  };
  server.on('connection', (socket: Socket) => door.open.add(new Connection(socket, door)));
  const ticking = setInterval(() => {
    Object.assign(door.clock, clockNow());
    for (const connection of door.open) connection.check(door.clock.second);
  }, 1000).unref();
  return {
    close() {
      clearInterval(ticking);
      for (const connection of door.open) connection.socket.destroy();
    },
  };
}

class Connection {
  /** Bytes received from the start of the next request on. */
  private pending: Buffer | null = null;
  /** How far the head under way was found sound. */
  private checked = 0;
  private waiting: 'reply' | 'drain' | null = null;
  private ended = false;
  /** The second the head under way began, or the connection last fell idle. */
  private since: number;

  constructor(
    readonly socket: Socket,
    private readonly door: Door,
  ) {
    this.since = door.clock.second;
    socket.on('data', this.onData);
    socket.on('end', this.onEnd);
    socket.on('drain', this.onDrain);
    socket.on('error', this.onError);
    socket.on('close', this.onClose);
  }

  /** Ends a connection idle too long, or one whose head is too slow to come. */
  check(second: number): void {
    if (this.waiting || this.socket.writableLength > 0) {
      this.since = second;
      return;
    }
    const limit = this.pending ? this.door.headSeconds : KEEP_ALIVE_SECONDS;
    if (second - this.since >= limit) this.socket.destroy();
  }

  private readonly onData = (chunk: Buffer) => {
    if (this.pending) {
      this.pending = Buffer.concat([this.pending, chunk]);
    } else {
      this.pending = chunk;
      this.since = this.door.clock.second;
    }
    this.serveSafely();
  };

  private readonly onEnd = () => {
    this.ended = true;
    this.serveSafely();
  };

  private readonly onDrain = () => {
    if (this.waiting !== 'drain') return;
    this.waiting = null;
    this.socket.resume();
    this.serveSafely();
  };

  private serveSafely(): void {
    this.safely(() => this.serve());
  }

  /** A fault in answering ends this connection, not the server. */
  private safely(work: () => void): void {
    try {
      work();
    } catch (error) {
      this.door.log(
        `server: a quick reply failed: ${error instanceof Error ? error.stack : error}`,
      );
      this.socket.destroy();
    }
  }

  private readonly onError = () => this.socket.destroy();

  private readonly onClose = () => {
    this.door.open.delete(this);
    this.pending = null;
  };

  /** Answers the whole requests received, in order, until one needs waiting for. */
  private serve(): void {
    while (this.pending && !this.waiting) {
      const head = readHead(this.pending, 0, this.checked);
      if (head === 'more') {
        this.checked = this.pending.length;
        break;
      }
      if (head === 'other') return this.handOver();
      const reply = this.door.answer(head);
      if (!(reply instanceof Promise)) {
        if (!this.send(head, reply)) return;
        continue;
      }
      this.wait('reply');
      reply.then(
        (found) => {
          this.waiting = null;
          if (this.socket.destroyed) return;
          this.safely(() => {
            if (!this.send(head, found)) return;
            if (!this.waiting) this.socket.resume();
            this.serve();
          });
        },
        // node:http answers it again, failure and all.
        () => {
          this.waiting = null;
          if (!this.socket.destroyed) this.handOver();
        },
      );
      return;
    }
    // The client will send nothing more: what was whole is answered, a part of a head is not.
    if (this.ended && !this.waiting) this.socket.end();
  }

  /** Writes the reply, or hands the connection over without one; false once handed over. */
  private send(head: RequestHead, reply: HeldReply | null): boolean {
    if (!reply) {
      this.handOver();
      return false;
    }
    const flowing = writeHeld(this.socket, head, reply, this.door.clock);
    const rest = this.pending!.length - head.length;
    this.pending = rest > 0 ? this.pending!.subarray(head.length) : null;
    this.checked = 0;
    this.since = this.door.clock.second;
    // A reply the socket has not taken yet is no copy, only a reference to the held bytes: the
    // reading waits only once a client leaves many unread.
    if (!flowing && this.socket.writableLength > UNREAD_LIMIT) this.wait('drain');
    return true;
  }

  private wait(reason: 'reply' | 'drain'): void {
    this.waiting = reason;
    this.socket.pause();
  }

  /** Gives node:http the connection with the request under way, unread as it came. */
  private handOver(): void {
    const { socket } = this;
    this.door.open.delete(this);
    socket.off('data', this.onData);
    socket.off('end', this.onEnd);
    socket.off('drain', this.onDrain);
    socket.off('error', this.onError);
    socket.off('close', this.onClose);
    // Bytes can go back only before the stream has ended; none are then left to read.
    if (socket.readableEnded) return void socket.end();
    if (this.pending) socket.unshift(this.pending);
    this.pending = null;
    this.door.handOver(socket);
    socket.resume();
  }
}
