#!/bin/sh
# Starts the interface's development server and the launcher built to show
# it (build/ui-dev, see `make dev`); stopping the launcher stops the server.
set -eu
cd "$(dirname "$0")/.."
(cd ui && exec ./node_modules/.bin/vite --port 1420 --strictPort) &
server=$!
trap 'kill "$server" 2>/dev/null || true' EXIT INT TERM
# Wait for the server to answer before the window asks it for the page.
tries=0
until curl -fsS -o /dev/null http://localhost:1420/ 2>/dev/null; do
  tries=$((tries + 1))
  if [ "$tries" -gt 100 ]; then echo "the development server did not start" >&2; exit 1; fi
  sleep 0.1
done
./build/ui-dev/emberwick-launcher "$@"
