// A small stand-in for the local visual-search service on a loopback port:
// GET /health, POST /index and POST /search, each answering what the test
// set (status, JSON body) and recording the bodies it received.
import http from 'node:http';

export async function startFakeAiService() {
  const answers = {
    '/health': { status: 200, body: { ok: true } },
    '/index': { status: 200, body: { indexed: 3, skipped: 0 } },
    '/search': { status: 200, body: { results: [], message: 'Benzer ürünler:' } },
  };
  const received = { '/index': [], '/search': [] };
  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const answer = answers[req.url];
      if (!answer) {
        res.writeHead(404).end();
        return;
      }
      if (req.method === 'POST') received[req.url].push(JSON.parse(Buffer.concat(chunks).toString('utf8')));
      res.writeHead(answer.status, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify(answer.body));
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return {
    base: `http://127.0.0.1:${server.address().port}`,
    answers,
    received,
    stop: () => new Promise((r) => server.close(r)),
  };
}
