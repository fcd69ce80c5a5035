# Deployment settings, fixed at build time. The defaults point at the local service stack that
# `scripts/run.sh` starts (devstack/); a production build passes its own values at configure time,
# e.g. -DTOLVANE_BACKEND_URL=https://api.example.org. The stack's development CA is trusted only
# through the dev preset (CMakePresets.json), never by default.
set(TOLVANE_BACKEND_URL "https://127.0.0.1:47102" CACHE STRING "Backend API origin")
set(TOLVANE_INVITE_SITE_URL "https://127.0.0.1:47103" CACHE STRING "Invite web site origin")
set(TOLVANE_IDENTITY_URL "https://127.0.0.1:47101/identitytoolkit.googleapis.com" CACHE STRING
    "Identity service REST base (\"/v1/accounts:...\" is appended)")
set(TOLVANE_TOKEN_URL "https://127.0.0.1:47101/securetoken.googleapis.com" CACHE STRING
    "Token service REST base (\"/v1/token\" is appended)")
set(TOLVANE_FIRESTORE_REST_URL "https://127.0.0.1:47104" CACHE STRING
    "Document database REST origin (\"/v1/\" is appended)")
set(TOLVANE_FIRESTORE_GRPC_TARGET "127.0.0.1:47105" CACHE STRING "Document database gRPC target (TLS)")
set(TOLVANE_PROJECT_ID "demo-tolvane" CACHE STRING "Cloud project identifier")
set(TOLVANE_API_KEY "AIzaSyD-tolvane-local-stack-key-0000000" CACHE STRING "Identity service web API key")
set(TOLVANE_URL_SCHEME "tolvane" CACHE STRING "Custom URL scheme")
set(TOLVANE_EXTRA_CA_FILE "" CACHE FILEPATH
    "Development only: an extra CA certificate to trust (empty in production builds)")
set(TOLVANE_SECURE_STORE "keychain" CACHE STRING
    "Where the session's refresh token is kept: \"keychain\" (the platform credential store) or \"file\" (an owner-only file, for machines without a keychain such as CI and local development)")
set_property(CACHE TOLVANE_SECURE_STORE PROPERTY STRINGS keychain file)
