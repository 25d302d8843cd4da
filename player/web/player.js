"use strict";
// The player page: configures the engine and gives the host program a small API,
// window.skerrowPlayer, called through runJavaScript.
(() => {
    const origin = `${location.protocol}//${location.host}`;
    // How our proxy addresses are made and read back, as the host program gives them
    // (configure): [pattern, replacement] each.
    let fromProxy = null;

    window.RufflePlayer = window.RufflePlayer || {};
    window.RufflePlayer.config = {
        polyfills: false,
        urlRewriteRules: [],
        openUrlMode: "deny",
        allowScriptAccess: true,
        allowNetworking: "all",
        autoplay: "on",
        unmuteOverlay: "hidden",
        splashScreen: false,
        letterbox: "off",
        scale: "showAll",
        quality: "high",
        contextMenu: "off", // the host program shows its own menu
        allowFullscreen: false,
        showSwfDownload: false,
        warnOnUnsupportedContent: false,
        logLevel: "error",
        backgroundExecutionMode: "mainThread",
    };

    // The engine asks for the gamepads on every tick, only to turn their buttons into the keys
    // of a mapping this page never sets, and the browser polls the system's gamepads about 250
    // times a second (a thread of the program's own process) from a page's first asking on.
    // The page has none to give.
    const noGamepads = Object.freeze([]);
    Object.defineProperty(navigator, "getGamepads", { value: () => noGamepads });

    // What the page's movies may be heard doing (setSound): "plays" as the movie asks;
    // "silent" at volume 0, while the engine goes on mixing and timing its sounds, so a movie
    // that waits for a sound to end goes on; "off" with the audio output suspended, so nothing
    // is mixed any more and sounds neither play nor complete.
    let sound = "plays";
    // The engine makes its audio output with the page's AudioContext, looked up once its code
    // has loaded (after this script): each context it makes is one of ours, whose output passes
    // through a gain of the page's own, silent from its first sample when the page is.
    const engineAudio = new Set();
    const NativeAudioContext = window.AudioContext;
    class PageAudioContext extends NativeAudioContext {
        constructor(options) {
            super(options);
            this.pageOutput = super.createGain();
            this.pageOutput.connect(super.destination);
            engineAudio.add(this);
            this.addEventListener("statechange", () => {
                if (this.state === "closed") {
                    engineAudio.delete(this);
                } else if (this.state === "running" && sound === "off") {
                    // The engine resumes its output whenever a movie starts to play.
                    this.suspend().catch(() => {});
                }
            });
            applySound(this);
        }
        get destination() {
            return this.pageOutput;
        }
    }
    window.AudioContext = PageAudioContext;

    function applySound(context) {
        context.pageOutput.gain.value = sound === "plays" ? 1 : 0;
        if (sound === "off") {
            context.suspend().catch(() => {});
        } else if (context.state === "suspended") {
            context.resume().catch(() => {});
        }
    }

    // The browser slows down a hidden page's own timers, so the engine ticks the movie of a
    // hidden page from a worker: the only worker it makes, one tick a frame. That worker is ours
    // instead, so that a page nobody watches can be ticked every few frames (setFramesPerTick):
    // each tick of the engine runs the frames (up to 5) and the timers due since the last, so
    // the movie keeps its pace. The engine acknowledges each tick; the next comes an interval
    // after that.
    let framesPerTick = 1;
    let tickWorker = null;
    let ticksSent = 0; // to the engine, by every tick worker of the page
    function tickWorkerMain() {
        let intervalMs = 1000 / 24;
        let due = null;
        const schedule = () => {
            clearTimeout(due);
            due = setTimeout(() => self.postMessage("tick"), intervalMs);
        };
        self.onmessage = ({ data }) => {
            if (data && data.intervalMs) {
                intervalMs = data.intervalMs;
            } else {
                schedule(); // the engine's acknowledgement of a tick
            }
        };
    }
    const tickWorkerUrl = URL.createObjectURL(
        new Blob([`(${tickWorkerMain})();`], { type: "text/javascript" }));
    function tickInterval() {
        const player = current ? current.element.ruffle() : null;
        const frameRate = (player && player.metadata && player.metadata.frameRate) || 24;
        return (1000 / frameRate) * framesPerTick;
    }
    const NativeWorker = window.Worker;
    window.Worker = class extends NativeWorker {
        constructor(url, options) {
            super(tickWorkerUrl, options);
            tickWorker = this;
            this.addEventListener("message", () => ++ticksSent);
            super.postMessage({ intervalMs: tickInterval() });
            super.postMessage("first tick");
        }
    };

    // The address a movie should see for one of our proxy addresses: the real one.
    function upstreamAddress(url) {
        return fromProxy && fromProxy[0].test(url) ? url.replace(fromProxy[0], fromProxy[1]) : url;
    }

    // A Response that hands the engine the buffer itself when it asks for all of it (how it
    // takes a whole movie): a Response made of the buffer would copy it in, and its
    // arrayBuffer() copy it out again. Only a read as a stream makes that copy.
    function bufferResponse(buffer, type, url) {
        const init = { status: 200, headers: { "Content-Type": type } };
        const response = new Response(null, init);
        let copy = null;
        const copied = () => copy || (copy = new Response(buffer, init));
        Object.defineProperties(response, {
            url: { value: url },
            arrayBuffer: { value: () => Promise.resolve(buffer) },
            body: { get: () => copied().body },
            blob: { value: () => copied().blob() },
            text: { value: () => copied().text() },
            json: { value: () => copied().json() },
        });
        return response;
    }

    // The engine's WebAssembly as a Response of its own copy of the bytes, which the browser
    // compiles from while it streams and then lets go of; the received buffer is detached at
    // once. Kept, that buffer (14 MB) would stay in each page until a garbage collection that an
    // idle page may never run.
    function wasmResponse(buffer, type, url) {
        const response = new Response(buffer, { status: 200, headers: { "Content-Type": type } });
        Object.defineProperty(response, "url", { value: url });
        const drop = new MessageChannel();
        drop.port1.postMessage(null, [buffer]);
        drop.port1.close();
        drop.port2.close();
        return response;
    }

    // A request to our own origin, through XMLHttpRequest: this engine's fetch() does not
    // support custom schemes. The Response carries the real address, not the proxy's.
    function ownFetch(method, url, bytes) {
        return new Promise((resolve, reject) => {
            const xhr = new XMLHttpRequest();
            xhr.open(method, url);
            xhr.responseType = "arraybuffer";
            xhr.onload = () => {
                const type = xhr.getResponseHeader("Content-Type") || "application/octet-stream";
                const respond = type === "application/wasm" ? wasmResponse : bufferResponse;
                resolve(respond(xhr.response, type, upstreamAddress(url)));
            };
            xhr.onerror = () => reject(new TypeError("Failed to fetch"));
            xhr.onabort = xhr.onerror;
            xhr.send(bytes);
        });
    }

    // The root movie's transfer starts with the load, while the engine is still starting;
    // the engine's own request for it then takes this one.
    let rootTransfer = null; // { url, response }

    // Fetches the root movie's parts side by side (parts: { urls, blockBytes }; part k holds
    // blocks k, k + n, ... of the movie) and puts them together. done({ buffer, type }) or
    // failed(), once; the returned function stops it without either. Runs in the root worker
    // (its source is copied there), so it uses nothing from this page.
    function fetchRootParts(parts, done, failed) {
        const { urls, blockBytes } = parts;
        const got = new Array(urls.length);
        let left = urls.length;
        let over = false;
        let type = "application/octet-stream";
        const stop = () => {
            over = true;
            for (const xhr of xhrs) {
                xhr.abort();
            }
        };
        const xhrs = urls.map((url, k) => {
            const xhr = new XMLHttpRequest();
            xhr.open("GET", url);
            xhr.responseType = "arraybuffer";
            xhr.onload = () => {
                if (over) {
                    return;
                }
                got[k] = new Uint8Array(xhr.response);
                type = xhr.getResponseHeader("Content-Type") || type;
                if (--left > 0) {
                    return;
                }
                over = true;
                const total = got.reduce((sum, part) => sum + part.length, 0);
                const whole = new Uint8Array(total);
                for (let block = 0, at = 0; at < total; ++block, at += blockBytes) {
                    const from = Math.floor(block / urls.length) * blockBytes;
                    whole.set(got[block % urls.length].subarray(from, from + blockBytes), at);
                }
                // The parts are let go of now rather than at a garbage collection that may be
                // long in coming: each holds a share of the movie.
                const drop = new MessageChannel();
                drop.port1.postMessage(null, got.map((part) => part.buffer));
                drop.port1.close();
                drop.port2.close();
                done({ buffer: whole.buffer, type });
            };
            xhr.onerror = () => {
                if (!over) {
                    stop();
                    failed();
                }
            };
            xhr.onabort = xhr.onerror;
            return xhr;
        });
        for (const xhr of xhrs) {
            xhr.send();
        }
        return stop;
    }

    // The root movie is fetched in a worker, made with the page: this thread is busy starting
    // the engine then and would read the movie's bytes only after. The worker hands over the
    // buffer itself, not a copy. It fetches one movie at a time.
    function rootWorkerMain() {
        let stop = null;
        self.onmessage = ({ data }) => {
            if (stop) {
                stop();
                stop = null;
            }
            if (!data.parts) {
                return;
            }
            stop = fetchRootParts(
                data.parts,
                ({ buffer, type }) => {
                    stop = null;
                    self.postMessage({ id: data.id, type, buffer }, [buffer]);
                },
                () => {
                    stop = null;
                    self.postMessage({ id: data.id, failed: true });
                });
        };
    }

    // The page's policy allows a blob worker (worker-src blob:).
    const rootWorker = new NativeWorker(
        URL.createObjectURL(
            new Blob([`${fetchRootParts}\n(${rootWorkerMain})();`], { type: "text/javascript" })));
    let rootFetches = 0;
    let rootWaiting = null; // { id, resolve, reject, shownUrl }
    rootWorker.onmessage = ({ data }) => {
        if (!rootWaiting || data.id !== rootWaiting.id) {
            return; // a movie replaced since
        }
        const { resolve, reject, shownUrl } = rootWaiting;
        rootWaiting = null;
        if (data.failed) {
            reject(new TypeError("Failed to fetch"));
        } else {
            resolve(bufferResponse(data.buffer, data.type, shownUrl));
        }
    };

    function fetchRoot(parts, shownUrl) {
        const id = ++rootFetches;
        return new Promise((resolve, reject) => {
            rootWaiting = { id, resolve, reject, shownUrl };
            rootWorker.postMessage({ id, parts });
        });
    }

    function dropRootFetch() {
        rootTransfer = null;
        if (rootWaiting) {
            rootWaiting.reject(new TypeError("Failed to fetch"));
            rootWaiting = null;
            rootWorker.postMessage({ id: ++rootFetches, parts: null });
        }
    }

    const nativeFetch = window.fetch.bind(window);
    window.fetch = function (input, init) {
        let request;
        try {
            request = new Request(input, init);
        } catch (e) {
            return Promise.reject(e);
        }
        // Every other origin is refused by the page's policy anyway.
        if (!request.url.startsWith(`${origin}/`)) {
            return nativeFetch(request);
        }
        if (rootTransfer && request.method === "GET" && request.url === rootTransfer.url) {
            const response = rootTransfer.response;
            rootTransfer = null;
            return response;
        }
        const hasBody = request.method !== "GET" && request.method !== "HEAD";
        const body = hasBody ? request.arrayBuffer() : Promise.resolve(null);
        return body.then((bytes) => ownFetch(request.method, request.url, bytes));
    };

    let current = null; // { element }
    let background = null; // the movie's own until the host sets one

    function clear() {
        dropRootFetch();
        if (current) {
            current.element.remove();
            current = null;
        }
    }

    function api() {
        return current ? current.element.ruffle() : null;
    }

    window.skerrowPlayer = {
        // addressing: { toProxy: [pattern, replacement], fromProxy: [pattern, replacement] }.
        configure(addressing) {
            const [toPattern, toReplacement] = addressing.toProxy;
            window.RufflePlayer.config.urlRewriteRules = [[new RegExp(toPattern), toReplacement]];
            fromProxy = [new RegExp(addressing.fromProxy[0]), addressing.fromProxy[1]];
        },
        // Replaces the current movie with the one at rootUrl (already a proxy address), which
        // the movie sees as movieUrl; its relative addresses are taken against base.
        // The page fetches the movie from the parts' addresses (parts: { urls, blockBytes }).
        load(generation, rootUrl, movieUrl, base, parts) {
            clear();
            rootTransfer = { url: rootUrl, response: fetchRoot(parts, movieUrl) };
            rootTransfer.response.catch(() => {}); // the engine sees any failure itself
            const element = window.RufflePlayer.newest().createPlayer();
            current = { element };
            document.body.appendChild(element);
            const options = { url: rootUrl };
            if (background) {
                options.backgroundColor = background;
            }
            if (base) {
                options.base = base;
            }
            // The engine switches a hidden page's movie to its background ticks only when the
            // page becomes hidden; a player hidden before its movie loaded must be told.
            element.addEventListener("loadedmetadata", () => {
                if (document.hidden) {
                    document.dispatchEvent(new Event("visibilitychange"));
                }
            });
            // The host learns that the engine has started this load's movie from this line
            // (the page's own messages are the host's to read: player/page.cpp).
            element.addEventListener("loadeddata", () => {
                console.log(`skerrowPlayer started ${generation}`);
            });
            element.ruffle().load(options).catch(() => {});
        },
        clear,
        stop() {
            const player = api();
            if (player) {
                player.suspend();
            }
        },
        setBackground(color) {
            background = color;
            document.body.style.backgroundColor = color;
        },
        setFramesPerTick(frames) {
            framesPerTick = frames;
            if (tickWorker) {
                tickWorker.postMessage({ intervalMs: tickInterval() });
            }
        },
        setSound(mode) {
            sound = mode;
            for (const context of engineAudio) {
                applySound(context);
            }
        },
        // How many ticks the engine has been given for a hidden movie since the page loaded.
        ticksSent() {
            return ticksSent;
        },
        // How the current output is heard: "none" before the engine has made one, else
        // "<context state> <gain>", such as "running 1" or "suspended 0".
        soundState() {
            const contexts = [...engineAudio];
            return contexts.length === 0
                ? "none"
                : contexts.map((c) => `${c.state} ${c.pageOutput.gain.value}`).join(", ");
        },
        getVar(path) {
            try {
                const player = api();
                const value = player ? player.callExternalInterface("getvar", String(path)) : null;
                return value === null || value === undefined ? null : String(value);
            } catch (e) {
                return null;
            }
        },
        setVar(path, value) {
            try {
                const player = api();
                if (player) {
                    player.callExternalInterface("setvar", String(path), String(value));
                }
            } catch (e) {
                // A movie without the callbacks, or a path that does not exist: nothing to do.
            }
        },
    };

    // The host's watchdog calls this about once a second: an answer at all says the page's
    // thread is free, and true that the engine has panicked (it then shows its panic screen).
    window.skerrowPlayer.faulted = () => {
        const shadow = current ? current.element.shadowRoot : null;
        return !!shadow && !!shadow.getElementById("panic");
    };
})();
