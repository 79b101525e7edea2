# Sourced by setup-playground.sh and test.sh: npm packages at the exact versions of a folder's
# package-lock.json (npm ci checks each package's integrity hash), installed into that folder's
# node_modules again only when the lock file changed since the last install.
#   npm_packages_current FOLDER   true when they are installed as the lock file says
#   npm_packages_install FOLDER   installs them unless they are; fails when npm fails
#
# npm waits up to five minutes for each request that its registry leaves unanswered, one after
# another: a registry that cannot be reached would hold every start of the service that long.
# So the registry must first answer a ping within npm_answer_seconds, and the install must be
# over within npm_install_seconds (a first install takes some 15 s on a fast line).
npm_answer_seconds=15
npm_install_seconds=180

npm_packages_current() {
  cmp -s "$1/package-lock.json" "$1/node_modules/.package-lock.json.installed"
}
npm_packages_install() {
  npm_packages_current "$1" && return 0
  command -v npm >/dev/null || { echo "npm is missing" >&2; return 1; }
  if ! (cd "$1" && timeout --foreground -k 5 "$npm_answer_seconds" npm ping --fetch-retries=0 --loglevel=silent); then
    echo "npm cannot reach its registry (no answer to a ping within $npm_answer_seconds s)" >&2
    return 1
  fi
  if ! (cd "$1" && timeout --foreground -k 5 "$npm_install_seconds" \
          npm ci --ignore-scripts --no-audit --no-fund --loglevel=error --fetch-retries=1 >&2); then
    echo "npm did not install the packages of $1 (it may take $npm_install_seconds s at most)" >&2
    return 1
  fi
  cp "$1/package-lock.json" "$1/node_modules/.package-lock.json.installed"
}
