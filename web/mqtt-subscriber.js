// A small MQTT 3.1.1 subscriber over WebSocket, for pages that read a broker's listener:
// CONNECT (with an optional user name and password), SUBSCRIBE, PUBLISH received at QoS 0
// and 1 (answered with PUBACK), keep-alive pings, and a reconnect with back-off. It only
// subscribes: it never publishes.
//
// A classic script (no module), so that a page using it opens from the file system too; it
// defines MqttSubscriber on the page's global object.
//
//   const sub = new MqttSubscriber("ws://broker:9001", ["kelvane/#"], {
//     onMessage: (topic, text, retained) => ..., onState: (state) => ... });
//   sub.start();  ...  sub.stop();
(() => {
class MqttSubscriber {
  constructor(url, topics, { user = "", password = "", keepAlive = 30, onMessage, onState } = {}) {
    this.url = url;
    this.topics = topics;
    this.user = user;
    this.password = password;
    this.keepAlive = keepAlive;
    this.onMessage = onMessage || (() => {});
    this.onState = onState || (() => {});
    this.retryMs = 1000;
    this.stopped = false;
    this.buffer = new Uint8Array(0);
    this.decoder = new TextDecoder();
  }

  start() {
    this.stopped = false;
    this.connect();
  }

  stop() {
    this.stopped = true;
    clearInterval(this.pinger);
    clearTimeout(this.retry);
    if (this.ws) this.ws.close();
  }

  connect() {
    this.onState("connecting");
    const ws = new WebSocket(this.url, ["mqtt"]);
    ws.binaryType = "arraybuffer";
    this.ws = ws;
    ws.onopen = () => ws.send(this.connectPacket());
    ws.onmessage = (event) => this.receive(new Uint8Array(event.data));
    ws.onclose = () => {
      clearInterval(this.pinger);
      this.buffer = new Uint8Array(0);
      if (this.stopped) return;
      this.onState("away");
      this.retry = setTimeout(() => this.connect(), this.retryMs);
      this.retryMs = Math.min(this.retryMs * 2, 30000);
    };
  }

  connectPacket() {
    const flags = 0x02 | (this.user ? 0x80 : 0) | (this.user && this.password ? 0x40 : 0);
    const clientId = "board-" + Math.random().toString(36).slice(2, 10);
    const body = [
      ...utf8Field("MQTT"), 4, flags, this.keepAlive >> 8, this.keepAlive & 0xff,
      ...utf8Field(clientId),
      ...(this.user ? utf8Field(this.user) : []),
      ...(this.user && this.password ? utf8Field(this.password) : []),
    ];
    return packet(0x10, body);
  }

  subscribePacket() {
    const body = [0, 1];  // packet identifier 1
    for (const topic of this.topics) body.push(...utf8Field(topic), 1);  // QoS 1
    return packet(0x82, body);
  }

  receive(bytes) {
    const joined = new Uint8Array(this.buffer.length + bytes.length);
    joined.set(this.buffer);
    joined.set(bytes, this.buffer.length);
    this.buffer = joined;
    for (;;) {
      // Fixed header: type and flags, then the remaining length in 7-bit groups.
      let length = 0, multiplier = 1, at = 1, complete = false;
      while (at < this.buffer.length && at <= 4) {
        const digit = this.buffer[at++];
        length += (digit & 0x7f) * multiplier;
        multiplier *= 128;
        if ((digit & 0x80) === 0) { complete = true; break; }
      }
      if (!complete || this.buffer.length < at + length) return;
      this.handle(this.buffer[0], this.buffer.subarray(at, at + length));
      this.buffer = this.buffer.slice(at + length);
    }
  }

  handle(header, body) {
    const type = header >> 4;
    if (type === 2) {  // CONNACK
      if (body[1] !== 0) {
        this.onState("refused");
        this.stopped = true;  // a refused login is not retried: it would be refused again
        this.ws.close();
        return;
      }
      this.retryMs = 1000;
      this.ws.send(this.subscribePacket());
      this.pinger = setInterval(() => this.ws.send(new Uint8Array([0xc0, 0])),
                                this.keepAlive * 500);
      this.onState("connected");
    } else if (type === 3) {  // PUBLISH
      const qos = (header >> 1) & 3;
      const topicLength = (body[0] << 8) | body[1];
      const topic = this.decoder.decode(body.subarray(2, 2 + topicLength));
      let at = 2 + topicLength;
      if (qos > 0) {
        this.ws.send(new Uint8Array([0x40, 2, body[at], body[at + 1]]));  // PUBACK
        at += 2;
      }
      this.onMessage(topic, this.decoder.decode(body.subarray(at)), (header & 1) === 1);
    }
  }
}

function utf8Field(text) {
  const bytes = new TextEncoder().encode(text);
  return [bytes.length >> 8, bytes.length & 0xff, ...bytes];
}

function packet(header, body) {
  const length = [];
  let left = body.length;
  do {
    let digit = left % 128;
    left = Math.floor(left / 128);
    if (left > 0) digit |= 0x80;
    length.push(digit);
  } while (left > 0);
  return new Uint8Array([header, ...length, ...body]);
}

globalThis.MqttSubscriber = MqttSubscriber;
})();
