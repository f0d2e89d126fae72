// Service worker: installed so the client can be added as an app; it caches nothing yet, so every
// request goes to the local server.
self.addEventListener('install', function () { self.skipWaiting(); });
self.addEventListener('activate', function (event) { event.waitUntil(self.clients.claim()); });
