import { describe, expect, it } from 'vitest'
import { isRecord, member } from '@/lib/jsonValue'

describe('isRecord', () => {
  it.each<[string, unknown, boolean]>([
    ['a plain object', { a: 1 }, true],
    ['an empty object', {}, true],
    ['null', null, false],
    ['an array', [1], false],
    ['a string', 'x', false],
    ['a number', 3, false],
    ['undefined', undefined, false],
  ])('%s: %s', (_label, value, expected) => {
    expect(isRecord(value)).toBe(expected)
  })
})

describe('member', () => {
  it.each<[string, unknown, string | number, unknown]>([
    ['a present member', { a: 'x' }, 'a', 'x'],
    ['a missing member', { a: 'x' }, 'b', undefined],
    ['an index of an array', ['first'], '0', 'first'],
    ['a numeric index of an array', ['first', 'second'], 1, 'second'],
    ['null', null, 'a', undefined],
    ['a string', 'abc', 'length', undefined],
  ])('%s', (_label, value, name, expected) => {
    expect(member(value, name)).toBe(expected)
  })
})
