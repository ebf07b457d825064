// A static file server for the page, on 127.0.0.1 only. As a program it
// serves web/ on PORT (default 8032; 0 picks a free one) and prints the URL:
//   node tools/serve.mjs [PORT]
// The browser test starts it with serve(root, 0) and stops it itself.
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const TYPES = {
    '.html': 'text/html; charset=utf-8',
    '.js': 'text/javascript; charset=utf-8',
    '.mjs': 'text/javascript; charset=utf-8',
    '.css': 'text/css; charset=utf-8',
    '.json': 'application/json',
    '.wasm': 'application/wasm',
    '.png': 'image/png',
    '.tif': 'image/tiff',
    '.pbm': 'image/x-portable-bitmap',
};

// Answers the listening server.
export function serve(root, port = 0) {
    const server = createServer(async (request, response) => {
        try {
            const url = new URL(request.url, 'http://127.0.0.1');
            let pathname = decodeURIComponent(url.pathname);
            if (pathname.endsWith('/')) pathname += 'index.html';
            // Nothing outside the root, whatever the path says.
            const file = path.resolve(root, `.${path.posix.normalize(pathname)}`);
            if (!file.startsWith(path.resolve(root) + path.sep)) throw Object.assign(new Error(), { code: 'ENOENT' });
            const body = await readFile(file);
            response.writeHead(200, { 'content-type': TYPES[path.extname(file)] ?? 'application/octet-stream' });
            response.end(body);
        } catch (error) {
            response.writeHead(error.code === 'ENOENT' || error.code === 'EISDIR' ? 404 : 500);
            response.end();
        }
    });
    return new Promise((resolve, reject) => {
        server.once('error', reject);
        server.listen(port, '127.0.0.1', () => resolve(server));
    });
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
    const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
    const server = await serve(root, Number(process.argv[2] ?? 8032));
    console.log(`kvpre32 page: http://127.0.0.1:${server.address().port}/ (Ctrl-C stops it)`);
}
