import { describe, expect, it } from 'vitest'
import {
  DEFAULT_ADMIN_EMAIL,
  initialLetter,
  isAdminUser,
  readSignInAnswer,
  resolveAdminEmail,
  shortPid,
  signInTarget,
} from '@/lib/identity'

describe('resolveAdminEmail', () => {
  it.each([
    ['Boss@Example.COM', 'Boss@Example.COM'],
    ['', DEFAULT_ADMIN_EMAIL],
    [undefined, DEFAULT_ADMIN_EMAIL],
    [null, DEFAULT_ADMIN_EMAIL],
    [42, DEFAULT_ADMIN_EMAIL],
  ])('configured %j gives %s', (configured, expected) => {
    expect(resolveAdminEmail(configured)).toBe(expected)
  })
})

describe('isAdminUser', () => {
  const admin = 'Boss@Example.COM'
  it.each([
    ['no record', null, false],
    ['e-mail equal ignoring case', { email: 'boss@example.com', role: 'creator' }, true],
    ['other e-mail, creator', { email: 'someone@example.com', role: 'creator' }, false],
    ['other e-mail, role admin', { email: 'someone@example.com', role: 'admin' }, true],
    ['role Admin is not admin', { email: 'someone@example.com', role: 'Admin' }, false],
    ['role admin but empty e-mail', { email: '', role: 'admin' }, false],
    ['role admin without e-mail', { role: 'admin' }, false],
  ])('%s', (_label, user, expected) => {
    expect(isAdminUser(user, admin)).toBe(expected)
  })
})

describe('readSignInAnswer', () => {
  const fallback = { email: 'typed@example.com', name: 'User' }

  it('takes a user object entirely and ignores the flat fields except the token', () => {
    const answer = {
      token: 't1',
      role: 'admin',
      email: 'flat@example.com',
      user: { pid: 'p-1', email: 'inner@example.com', name: 'Inner', role: 'creator', extra: 7 },
    }
    expect(readSignInAnswer(answer, fallback, DEFAULT_ADMIN_EMAIL)).toEqual({
      token: 't1',
      user: { pid: 'p-1', email: 'inner@example.com', name: 'Inner', role: 'creator', extra: 7 },
    })
  })

  it.each([
    [
      'all flat fields',
      { token: 't', pid: 'p', email: 'a@b.c', name: 'Ann', role: 'creator', api_key: 'k' },
      { pid: 'p', email: 'a@b.c', name: 'Ann', role: 'creator', api_key: 'k' },
    ],
    ['missing e-mail and name use the form and "User"', { token: 't', pid: 'p' }, {
      pid: 'p',
      email: 'typed@example.com',
      name: 'User',
      role: 'creator',
    }],
    ['server e-mail equal to the admin address in another case', { token: 't', email: 'ADMIN@moonbrick.video' }, {
      email: 'ADMIN@moonbrick.video',
      name: 'User',
      role: 'admin',
    }],
    ['server role wins over the e-mail rule', { token: 't', email: DEFAULT_ADMIN_EMAIL, role: 'creator' }, {
      email: DEFAULT_ADMIN_EMAIL,
      name: 'User',
      role: 'creator',
    }],
  ])('builds the record from flat fields: %s', (_label, answer, user) => {
    expect(readSignInAnswer(answer, fallback, DEFAULT_ADMIN_EMAIL)).toEqual({ token: 't', user })
  })

  it('gives the role creator when only the typed address is the administrator', () => {
    const result = readSignInAnswer({ token: 't' }, { email: DEFAULT_ADMIN_EMAIL, name: 'User' }, DEFAULT_ADMIN_EMAIL)
    expect(result?.user).toEqual({ email: DEFAULT_ADMIN_EMAIL, name: 'User', role: 'creator' })
  })

  it('names a Google user without a name "Creator" and has no form address to fall back on', () => {
    const result = readSignInAnswer({ token: 't', pid: 'g' }, { email: '', name: 'Creator' }, DEFAULT_ADMIN_EMAIL)
    expect(result?.user).toEqual({ pid: 'g', email: '', name: 'Creator', role: 'creator' })
  })

  it.each([
    ['not an object', 'token'],
    ['null', null],
    ['an array', [{ token: 't' }]],
    ['no token', { user: { email: 'a@b.c' } }],
    ['an empty token', { token: '', user: { email: 'a@b.c' } }],
    ['a token that is not text', { token: 12, user: { email: 'a@b.c' } }],
  ])('refuses an answer that is %s', (_label, answer) => {
    expect(readSignInAnswer(answer, fallback, DEFAULT_ADMIN_EMAIL)).toBeNull()
  })
})

describe('signInTarget', () => {
  it.each([
    ['default admin e-mail exactly', { email: DEFAULT_ADMIN_EMAIL, role: 'creator' }, 'x@y.z', '/admin'],
    ['role admin', { email: 'x@y.z', role: 'admin' }, 'x@y.z', '/admin'],
    ['typed default admin exactly', { email: 'x@y.z', role: 'creator' }, DEFAULT_ADMIN_EMAIL, '/admin'],
    ['admin address in another case', { email: 'Admin@Moonbrick.Video', role: 'creator' }, 'Admin@Moonbrick.Video', '/dashboard'],
    ['a creator', { email: 'x@y.z', role: 'creator' }, 'x@y.z', '/dashboard'],
    ['no record', null, 'x@y.z', '/dashboard'],
  ] as const)('%s → %s', (_label, user, typed, target) => {
    expect(signInTarget(user, typed)).toBe(target)
  })
})

describe('initialLetter', () => {
  it.each([
    ['name first', { name: 'alex', email: 'zed@x.y' }, 'A'],
    ['e-mail when the name is empty', { name: '', email: 'zed@x.y' }, 'Z'],
    ['product initial without both', { name: '', email: '' }, 'M'],
    ['product initial without a record', null, 'M'],
    ['a whole character outside the basic plane', { name: '𝒜lex' }, '𝒜'],
    ['accented letters upper-cased', { name: 'élodie' }, 'É'],
  ])('%s', (_label, user, expected) => {
    expect(initialLetter(user)).toBe(expected)
  })
})

describe('shortPid', () => {
  it.each([
    ['a 36-character pid', '0b9f1c2e-7a4d-4f8e-9c3b-5d6e7f8a9b0c', '0b9f1c2e-7a4d...'],
    ['a short pid', 'abc', 'abc...'],
    ['no pid', undefined, 'Anonymous'],
    ['an empty pid', '', 'Anonymous'],
  ])('%s', (_label, pid, expected) => {
    expect(shortPid(pid)).toBe(expected)
  })
})
