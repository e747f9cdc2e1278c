// PLACEHOLDER until the HTTP client lands: delete this file when it does.
