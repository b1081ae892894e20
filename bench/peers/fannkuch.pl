# fannkuch-redux: pancake flips over every permutation, with arrays.
use strict;
use warnings;

sub fannkuch {
    my ($n) = @_;
    my @perm1 = (0 .. $n - 1);
    my @count = (0) x $n;
    my ($maxflips, $checksum, $permcount) = (0, 0, 0);
    my $r = $n;
    while (1) {
        while ($r != 1) {
            $count[$r - 1] = $r;
            $r--;
        }
        my @perm = @perm1;
        my $flips = 0;
        my $k = $perm[0];
        while ($k != 0) {
            my ($i, $j) = (0, $k);
            while ($i < $j) {
                @perm[$i, $j] = @perm[$j, $i];
                $i++;
                $j--;
            }
            $flips++;
            $k = $perm[0];
        }
        $maxflips = $flips if $flips > $maxflips;
        if ($permcount % 2 == 0) { $checksum += $flips } else { $checksum -= $flips }
        while (1) {
            return ($checksum, $maxflips) if $r == $n;
            my $perm0 = $perm1[0];
            my $i = 0;
            while ($i < $r) {
                my $j = $i + 1;
                $perm1[$i] = $perm1[$j];
                $i = $j;
            }
            $perm1[$r] = $perm0;
            $count[$r]--;
            last if $count[$r] > 0;
            $r++;
        }
        $permcount++;
    }
}

my $n = @ARGV ? $ARGV[0] : 9;
my ($checksum, $flips) = fannkuch($n);
printf "%d\n", $checksum;
printf "Pfannkuchen(%d) = %d\n", $n, $flips;
