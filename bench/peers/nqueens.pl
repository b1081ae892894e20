# n-queens: every placement of n queens, counted by recursion over rows.
use strict;
use warnings;

sub solve {
    my ($n, $row, $cols, $d1, $d2) = @_;
    return 1 if $row == $n;
    my $count = 0;
    for my $c (0 .. $n - 1) {
        my $a = $row + $c;
        my $b = $row - $c + $n - 1;
        if (!$cols->[$c] && !$d1->[$a] && !$d2->[$b]) {
            $cols->[$c] = 1;
            $d1->[$a] = 1;
            $d2->[$b] = 1;
            $count += solve($n, $row + 1, $cols, $d1, $d2);
            $cols->[$c] = 0;
            $d1->[$a] = 0;
            $d2->[$b] = 0;
        }
    }
    return $count;
}

my $n = @ARGV ? $ARGV[0] : 11;
printf "%d queens: %d\n", $n, solve($n, 0, [(0) x $n], [(0) x (2 * $n)], [(0) x (2 * $n)]);
