// Node's own HTTP server (llhttp, default options) for the gateway's differential framing test:
// listens on 127.0.0.1, writes one JSON line to standard output for each request it framed
// whole (method, target, body in base64) and for each request it refused, and answers every
// request it framed 200. Its first line names the port and the llhttp version.
"use strict";
const http = require("http");

const server = http.createServer((request, response) => {
  const chunks = [];
  request.on("data", (chunk) => chunks.push(chunk));
  request.on("end", () => {
    const body = Buffer.concat(chunks).toString("base64");
    process.stdout.write(JSON.stringify({ method: request.method, target: request.url, body }) + "\n");
    response.writeHead(200, { "Content-Type": "text/plain" });
    response.end("ok");
  });
});
server.on("clientError", (error, socket) => {
  process.stdout.write(JSON.stringify({ refused: error.code || "error" }) + "\n");
  if (socket.writable) {
    socket.end("HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
  } else {
    socket.destroy();
  }
});
server.listen(0, "127.0.0.1", () => {
  process.stdout.write(
    "listening on " + server.address().port + " llhttp " + process.versions.llhttp + "\n"
  );
});
process.on("SIGTERM", () => server.close(() => process.exit(0)));
