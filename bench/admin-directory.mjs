// Figures for the admin console's directory search: one keystroke's filtering
// of N users (e-mail, name and PID, ignoring case) against a bare scan of the
// e-mails alone. Prints medians; asserts nothing.
//   node bench/admin-directory.mjs BUNDLED_ADMIN_LIB.mjs
import { pathToFileURL } from 'node:url'
import { measure } from './lib/timing.mjs'

const { createUserSearch, filterAdminUsers } = await import(pathToFileURL(process.argv[2]).href)

function users(n) {
  return Array.from({ length: n }, (_, i) => {
    const hex = (i * 2654435761 >>> 0).toString(16).padStart(8, '0')
    return {
      pid: `${hex}-${hex.slice(0, 4)}-4${hex.slice(1, 4)}-8${hex.slice(2, 5)}-${hex}${hex.slice(0, 4)}`,
      email: `Creator.${i}@Example.com`,
      name: i % 5 ? `Creator Number ${i}` : '',
      role: i === 0 ? 'admin' : 'creator',
      is_verified: i % 3 === 0,
      created_at: '2026-12-10T10:00:00Z',
    }
  })
}

for (const n of [1000, 10000]) {
  const list = users(n)
  const iterations = n >= 10000 ? 50 : 500
  const query = 'NUMBER 99'
  const bare = measure(() => list.filter((u) => u.email.includes('number 99')), iterations)
  const prepared = createUserSearch(list)
  const search = measure(() => prepared(query), iterations)
  const empty = measure(() => prepared(''), iterations)
  const prepare = measure(() => createUserSearch(list), Math.max(5, iterations / 10))
  const oneShot = measure(() => filterAdminUsers(list, query), Math.max(5, iterations / 10))
  console.log(
    `${String(n).padStart(6)} users: keystroke ${search.toFixed(1).padStart(8)} µs` +
      ` (${(search / bare).toFixed(2)}x a bare e-mail scan of ${bare.toFixed(1)} µs); empty query ${empty.toFixed(1)} µs;` +
      ` preparing the list ${prepare.toFixed(1)} µs; unprepared search ${oneShot.toFixed(1)} µs`,
  )
}
