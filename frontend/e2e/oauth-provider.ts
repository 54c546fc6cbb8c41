// A stand-in OpenID Connect provider on loopback for the Google sign-in tests:
// a discovery document, a consent endpoint that sends the browser straight
// back with a code, a token endpoint that checks the client, the redirect
// address and the PKCE verifier, and a published RS256 key made at start.
// The backend reaches it through its ordinary issuer setting (GOOGLE_ISSUER).
//
//   const provider = await startOAuthProvider({ clientId: 'c', clientSecret: 's' })
//   provider.nextIdentity = { sub: '1', email: 'ann@example.com', name: 'Ann' }
//   provider.fault = 'expired-token'   // the next token is expired
//   ...
//   await provider.stop()
import { createHash, createSign, generateKeyPairSync, randomBytes, type KeyObject } from 'node:crypto'
import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http'
import type { AddressInfo, Socket } from 'node:net'

export interface Identity {
  sub: string
  email: string
  name?: string
  email_verified?: boolean
}

/** One way the next sign-in goes wrong at the provider. */
export type Fault =
  | 'none'
  | 'refuse-code' // the token endpoint answers invalid_grant
  | 'bad-signature' // the ID token is signed with a key that is not published
  | 'wrong-audience'
  | 'wrong-issuer'
  | 'expired-token'
  | 'wrong-nonce'
  | 'unreachable' // the token endpoint drops the connection

export interface OAuthProvider {
  /** The issuer, e.g. http://127.0.0.1:40123 (the value for GOOGLE_ISSUER). */
  issuer: string
  clientId: string
  clientSecret: string
  /** Whom the consent page signs in next. */
  nextIdentity: Identity
  /** Applied to the next token request, then reset to 'none'. */
  fault: Fault
  /** Token requests seen, with whether their PKCE verifier matched. */
  tokenRequests: { code: string; verifierMatched: boolean }[]
  /** The consent address's query of the last authorization request. */
  lastAuthorization: URLSearchParams | null
  stop(): Promise<void>
}

interface Grant {
  clientId: string
  redirectUri: string
  challenge: string
  nonce: string
  identity: Identity
}

const b64url = (data: Buffer | string) => Buffer.from(data).toString('base64url')

function signJwt(key: KeyObject, kid: string, claims: Record<string, unknown>): string {
  const signedPart = `${b64url(JSON.stringify({ alg: 'RS256', typ: 'JWT', kid }))}.${b64url(JSON.stringify(claims))}`
  const signature = createSign('RSA-SHA256').update(signedPart).sign(key)
  return `${signedPart}.${b64url(signature)}`
}

function readBody(req: IncomingMessage): Promise<string> {
  return new Promise((resolve, reject) => {
    let body = ''
    req.setEncoding('utf8')
    req.on('data', (chunk: string) => (body += chunk))
    req.on('end', () => resolve(body))
    req.on('error', reject)
  })
}

function sendJson(res: ServerResponse, status: number, body: unknown) {
  res.writeHead(status, { 'Content-Type': 'application/json', 'Cache-Control': 'no-store' })
  res.end(JSON.stringify(body))
}

export async function startOAuthProvider(options: { clientId?: string; clientSecret?: string } = {}): Promise<OAuthProvider> {
  const clientId = options.clientId ?? 'moonbrick-test.apps.example'
  const clientSecret = options.clientSecret ?? `secret-${randomBytes(8).toString('hex')}`
  const { privateKey, publicKey } = generateKeyPairSync('rsa', { modulusLength: 2048 })
  const { privateKey: strangerKey } = generateKeyPairSync('rsa', { modulusLength: 2048 })
  const kid = `k-${randomBytes(4).toString('hex')}`
  const jwk = { ...publicKey.export({ format: 'jwk' }), kid, use: 'sig', alg: 'RS256' }
  const grants = new Map<string, Grant>()
  const sockets = new Set<Socket>()

  const provider: OAuthProvider = {
    issuer: '',
    clientId,
    clientSecret,
    nextIdentity: { sub: '100', email: 'creator@example.com', name: 'Test Creator' },
    fault: 'none',
    tokenRequests: [],
    lastAuthorization: null,
    stop: async () => {},
  }

  const server: Server = createServer(async (req, res) => {
    const url = new URL(req.url ?? '/', provider.issuer)
    if (req.method === 'GET' && url.pathname === '/.well-known/openid-configuration') {
      sendJson(res, 200, {
        issuer: provider.issuer,
        authorization_endpoint: `${provider.issuer}/authorize`,
        token_endpoint: `${provider.issuer}/token`,
        jwks_uri: `${provider.issuer}/jwks`,
        response_types_supported: ['code'],
        subject_types_supported: ['public'],
        id_token_signing_alg_values_supported: ['RS256'],
        code_challenge_methods_supported: ['S256'],
      })
      return
    }
    if (req.method === 'GET' && url.pathname === '/jwks') {
      sendJson(res, 200, { keys: [jwk] })
      return
    }
    if (req.method === 'GET' && url.pathname === '/authorize') {
      // The consent page: whoever asks consents at once, as nextIdentity.
      const q = url.searchParams
      provider.lastAuthorization = q
      const redirect = q.get('redirect_uri')
      if (
        q.get('response_type') !== 'code' ||
        q.get('client_id') !== clientId ||
        !redirect ||
        q.get('code_challenge_method') !== 'S256' ||
        !q.get('code_challenge') ||
        !q.get('nonce') ||
        !q.get('state')
      ) {
        res.writeHead(400, { 'Content-Type': 'text/plain' })
        res.end('invalid authorization request')
        return
      }
      const code = `4/${randomBytes(16).toString('base64url')}`
      grants.set(code, {
        clientId,
        redirectUri: redirect,
        challenge: q.get('code_challenge')!,
        nonce: q.get('nonce')!,
        identity: { ...provider.nextIdentity },
      })
      const back = new URL(redirect)
      back.searchParams.set('code', code)
      back.searchParams.set('state', q.get('state')!)
      back.searchParams.set('scope', 'openid email profile')
      res.writeHead(302, { Location: back.toString() })
      res.end()
      return
    }
    if (req.method === 'POST' && url.pathname === '/token') {
      const fault = provider.fault
      provider.fault = 'none'
      if (fault === 'unreachable') {
        req.socket.destroy()
        return
      }
      const form = new URLSearchParams(await readBody(req))
      const code = form.get('code') ?? ''
      const grant = grants.get(code)
      grants.delete(code) // a code is good once
      const verifier = form.get('code_verifier') ?? ''
      const verifierMatched = !!grant && createHash('sha256').update(verifier).digest('base64url') === grant.challenge
      provider.tokenRequests.push({ code, verifierMatched })
      if (
        fault === 'refuse-code' ||
        !grant ||
        form.get('grant_type') !== 'authorization_code' ||
        form.get('client_id') !== clientId ||
        form.get('client_secret') !== clientSecret ||
        form.get('redirect_uri') !== grant.redirectUri ||
        !verifierMatched
      ) {
        sendJson(res, 400, { error: 'invalid_grant' })
        return
      }
      const now = Math.floor(Date.now() / 1000)
      const claims: Record<string, unknown> = {
        iss: fault === 'wrong-issuer' ? 'https://issuer.elsewhere.example' : provider.issuer,
        aud: fault === 'wrong-audience' ? 'someone-else.apps.example' : clientId,
        azp: clientId,
        sub: grant.identity.sub,
        email: grant.identity.email,
        email_verified: grant.identity.email_verified ?? true,
        nonce: fault === 'wrong-nonce' ? 'not-the-nonce' : grant.nonce,
        iat: fault === 'expired-token' ? now - 7200 : now,
        exp: fault === 'expired-token' ? now - 3600 : now + 3600,
      }
      if (grant.identity.name !== undefined) claims.name = grant.identity.name
      const idToken = signJwt(fault === 'bad-signature' ? strangerKey : privateKey, kid, claims)
      sendJson(res, 200, { access_token: randomBytes(16).toString('hex'), token_type: 'Bearer', expires_in: 3599, id_token: idToken })
      return
    }
    res.writeHead(404, { 'Content-Type': 'text/plain' })
    res.end('not found')
  })
  server.on('connection', (socket) => {
    sockets.add(socket)
    socket.once('close', () => sockets.delete(socket))
  })
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve))
  provider.issuer = `http://127.0.0.1:${(server.address() as AddressInfo).port}`
  provider.stop = () =>
    new Promise((resolve) => {
      for (const socket of sockets) socket.destroy()
      server.close(() => resolve())
    })
  return provider
}
